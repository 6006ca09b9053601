/*
 * libubox/blobmsg.h - named, typed values on top of blob attributes (the
 * argument and reply format of ubus).
 *
 * A blobmsg field is a blob attribute whose id is its BLOBMSG_TYPE_* and
 * whose extended bit is set. Its payload starts with a name header:
 *
 *     big-endian u16 name length, the name, a NUL, zeros up to a multiple of 4
 *
 * and the value follows (integers big-endian). Tables hold named fields;
 * arrays hold fields whose names are empty and ignored.
 */
#ifndef UBOX_BLOBMSG_H_INCLUDED
#define UBOX_BLOBMSG_H_INCLUDED

#include <stdarg.h>

#include "blob.h"

/* The name header is padded to 1 << BLOBMSG_ALIGN bytes. */
#define BLOBMSG_ALIGN 2
#define BLOBMSG_PADDING(len) (((len) + (1 << BLOBMSG_ALIGN) - 1) & ~((1 << BLOBMSG_ALIGN) - 1))

enum blobmsg_type {
    BLOBMSG_TYPE_UNSPEC, /* raw bytes; JSON null when empty */
    BLOBMSG_TYPE_ARRAY,
    BLOBMSG_TYPE_TABLE,
    BLOBMSG_TYPE_STRING, /* NUL included */
    BLOBMSG_TYPE_INT64,  /* 8 bytes */
    BLOBMSG_TYPE_INT32,  /* 4 bytes */
    BLOBMSG_TYPE_INT16,  /* 2 bytes */
    BLOBMSG_TYPE_INT8,   /* 1 byte */
    BLOBMSG_TYPE_DOUBLE,
    __BLOBMSG_TYPE_LAST,
    BLOBMSG_TYPE_LAST = __BLOBMSG_TYPE_LAST - 1,
    BLOBMSG_TYPE_BOOL = BLOBMSG_TYPE_INT8, /* booleans travel as INT8 */
    /* In a policy only: accepts INT8/16/32/64; read it with blobmsg_cast_*64(). */
    BLOBMSG_CAST_INT64 = __BLOBMSG_TYPE_LAST,
};

struct blobmsg_hdr {
    uint16_t namelen; /* big-endian */
    uint8_t name[];
} __packed;

/* One wanted field: its name and type (BLOBMSG_TYPE_UNSPEC: any type). */
struct blobmsg_policy {
    const char *name;
    enum blobmsg_type type;
};

/* --- reading one field --- */

/* Bytes of a name header for a name of namelen characters. */
static inline int blobmsg_hdrlen(unsigned int namelen)
{
    return (int)BLOBMSG_PADDING(sizeof(struct blobmsg_hdr) + namelen + 1);
}

static inline uint16_t blobmsg_namelen(const struct blobmsg_hdr *hdr)
{
    return be16_to_cpu(hdr->namelen);
}

static inline int blobmsg_type(const struct blob_attr *attr)
{
    return (int)blob_id(attr);
}

/* Meaningful only on a field (extended attribute). */
static inline const char *blobmsg_name(const struct blob_attr *attr)
{
    return (const char *)((const struct blobmsg_hdr *)blob_data(attr))->name;
}

/* Makes the name read as empty (its length field stays). */
static inline void blobmsg_clear_name(struct blob_attr *attr)
{
    ((struct blobmsg_hdr *)blob_data(attr))->name[0] = '\0';
}

/*
 * The value: after the name header on a field, the whole payload on a plain
 * attribute (so a ubus data attribute can be read the same way); NULL for
 * NULL.
 */
static inline void *blobmsg_data(const struct blob_attr *attr)
{
    char *payload;

    if (!attr)
        return NULL;
    payload = (char *)blob_data(attr);
    if (!blob_is_extended(attr))
        return payload;
    return payload + blobmsg_hdrlen(blobmsg_namelen((const struct blobmsg_hdr *)payload));
}

/* Length of the value; 0 for NULL or when the name header overruns the payload. */
static inline size_t blobmsg_data_len(const struct blob_attr *attr)
{
    size_t skip;

    if (!attr)
        return 0;
    skip = (size_t)((char *)blobmsg_data(attr) - (char *)blob_data(attr));
    return blob_len(attr) > skip ? blob_len(attr) - skip : 0;
}

static inline size_t blobmsg_len(const struct blob_attr *attr)
{
    return blobmsg_data_len(attr);
}

/* Values (no type check: validate or parse first). */
static inline char *blobmsg_get_string(struct blob_attr *attr)
{
    return attr ? (char *)blobmsg_data(attr) : NULL;
}

static inline uint8_t blobmsg_get_u8(struct blob_attr *attr)
{
    return *(const uint8_t *)blobmsg_data(attr);
}

static inline bool blobmsg_get_bool(struct blob_attr *attr)
{
    return blobmsg_get_u8(attr) != 0;
}

static inline uint16_t blobmsg_get_u16(struct blob_attr *attr)
{
    uint16_t be;

    memcpy(&be, blobmsg_data(attr), sizeof(be));
    return be16_to_cpu(be);
}

static inline uint32_t blobmsg_get_u32(struct blob_attr *attr)
{
    uint32_t be;

    memcpy(&be, blobmsg_data(attr), sizeof(be));
    return be32_to_cpu(be);
}

static inline uint64_t blobmsg_get_u64(struct blob_attr *attr)
{
    uint64_t be;

    memcpy(&be, blobmsg_data(attr), sizeof(be));
    return be64_to_cpu(be);
}

static inline double blobmsg_get_double(struct blob_attr *attr)
{
    uint64_t bits = blobmsg_get_u64(attr);
    double d;

    memcpy(&d, &bits, sizeof(d));
    return d;
}

/* Any integer field widened to 64 bits (zero- or sign-extended); 0 for other types. */
static inline uint64_t blobmsg_cast_u64(struct blob_attr *attr)
{
    switch (blobmsg_type(attr)) {
    case BLOBMSG_TYPE_INT8:
        return blobmsg_get_u8(attr);
    case BLOBMSG_TYPE_INT16:
        return blobmsg_get_u16(attr);
    case BLOBMSG_TYPE_INT32:
        return blobmsg_get_u32(attr);
    case BLOBMSG_TYPE_INT64:
        return blobmsg_get_u64(attr);
    default:
        return 0;
    }
}

static inline int64_t blobmsg_cast_s64(struct blob_attr *attr)
{
    switch (blobmsg_type(attr)) {
    case BLOBMSG_TYPE_INT8:
        return (int8_t)blobmsg_get_u8(attr);
    case BLOBMSG_TYPE_INT16:
        return (int16_t)blobmsg_get_u16(attr);
    case BLOBMSG_TYPE_INT32:
        return (int32_t)blobmsg_get_u32(attr);
    case BLOBMSG_TYPE_INT64:
        return (int64_t)blobmsg_get_u64(attr);
    default:
        return 0;
    }
}

/* --- validation --- */

/*
 * Whether attr is a well-formed field: complete, a terminated name (a
 * non-empty one if name is set; a plain attribute passes only without),
 * a known type and a value of the right size. Tables and arrays pass
 * without their members being looked at. The _len forms never read beyond
 * len bytes from attr.
 */
bool blobmsg_check_attr(const struct blob_attr *attr, bool name);
bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len);

/*
 * A valid table or array whose members are all valid and of the given type
 * (BLOBMSG_TYPE_UNSPEC: any); a table's members must be named. Returns the
 * number of members, or -1.
 */
int blobmsg_check_array(const struct blob_attr *attr, int type);
int blobmsg_check_array_len(const struct blob_attr *attr, int type, size_t blob_len);
/* The same as a yes/no answer. */
bool blobmsg_check_attr_list(const struct blob_attr *attr, int type);
bool blobmsg_check_attr_list_len(const struct blob_attr *attr, int type, size_t len);

/* --- parsing by policy --- */

/*
 * Picks fields out of len bytes of consecutive attributes at data. tb[i] is
 * cleared, then set to the first field named policy[i].name whose type the
 * policy accepts; fields of another type and unknown names are passed over.
 * Returns 0, -EINVAL when there is no data, or -1 at a malformed field
 * (fields before it stay in tb).
 */
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                  void *data, unsigned int len);

/* By position: tb[i] is the next field whose type policy[i] accepts. */
int blobmsg_parse_array(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                        void *data, unsigned int len);

/* The same over the value of a table/array (or a plain container). */
static inline int blobmsg_parse_attr(const struct blobmsg_policy *policy, int policy_len,
                                     struct blob_attr **tb, struct blob_attr *data)
{
    return blobmsg_parse(policy, policy_len, tb, blobmsg_data(data),
                         (unsigned int)blobmsg_data_len(data));
}

static inline int blobmsg_parse_array_attr(const struct blobmsg_policy *policy, int policy_len,
                                           struct blob_attr **tb, struct blob_attr *data)
{
    return blobmsg_parse_array(policy, policy_len, tb, blobmsg_data(data),
                               (unsigned int)blobmsg_data_len(data));
}

/* --- building --- */

/* A table as root (id BLOBMSG_TYPE_TABLE, itself unnamed). */
static inline int blobmsg_buf_init(struct blob_buf *buf)
{
    return blob_buf_init(buf, BLOBMSG_TYPE_TABLE);
}

/*
 * Appends a field with len value bytes copied as they are (NULL name: empty).
 * 0, or -1 when the buffer cannot grow or the name is over 65535 bytes.
 */
int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
                      unsigned int len);

static inline int blobmsg_add_string(struct blob_buf *buf, const char *name, const char *string)
{
    return blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, string,
                             (unsigned int)strlen(string) + 1);
}

static inline int blobmsg_add_u8(struct blob_buf *buf, const char *name, uint8_t val)
{
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT8, name, &val, sizeof(val));
}

static inline int blobmsg_add_u16(struct blob_buf *buf, const char *name, uint16_t val)
{
    uint16_t be = cpu_to_be16(val);

    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT16, name, &be, sizeof(be));
}

static inline int blobmsg_add_u32(struct blob_buf *buf, const char *name, uint32_t val)
{
    uint32_t be = cpu_to_be32(val);

    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT32, name, &be, sizeof(be));
}

static inline int blobmsg_add_u64(struct blob_buf *buf, const char *name, uint64_t val)
{
    uint64_t be = cpu_to_be64(val);

    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT64, name, &be, sizeof(be));
}

static inline int blobmsg_add_double(struct blob_buf *buf, const char *name, double val)
{
    uint64_t bits;

    memcpy(&bits, &val, sizeof(bits));
    bits = cpu_to_be64(bits);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_DOUBLE, name, &bits, sizeof(bits));
}

/* A copy of an existing field: type, name and value. */
static inline int blobmsg_add_blob(struct blob_buf *buf, struct blob_attr *attr)
{
    return blobmsg_add_field(buf, blobmsg_type(attr), blobmsg_name(attr), blobmsg_data(attr),
                             (unsigned int)blobmsg_data_len(attr));
}

/*
 * Opens a table or array; the fields added next go into it until it is
 * closed with the returned cookie (NULL on failure; closing NULL does
 * nothing).
 */
void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array);

static inline void *blobmsg_open_table(struct blob_buf *buf, const char *name)
{
    return blobmsg_open_nested(buf, name, false);
}

static inline void *blobmsg_open_array(struct blob_buf *buf, const char *name)
{
    return blobmsg_open_nested(buf, name, true);
}

static inline void blobmsg_close_table(struct blob_buf *buf, void *cookie)
{
    blob_nest_end(buf, cookie);
}

static inline void blobmsg_close_array(struct blob_buf *buf, void *cookie)
{
    blob_nest_end(buf, cookie);
}

/*
 * A string written in place: blobmsg_alloc_string_buffer() appends a STRING
 * field with room for maxlen characters and returns where to write them;
 * blobmsg_realloc_string_buffer() enlarges that room (the text may move);
 * blobmsg_add_string_buffer() trims the field to the text's length. Nothing
 * else may be added in between.
 */
void *blobmsg_alloc_string_buffer(struct blob_buf *buf, const char *name, unsigned int maxlen);
void *blobmsg_realloc_string_buffer(struct blob_buf *buf, unsigned int maxlen);
void blobmsg_add_string_buffer(struct blob_buf *buf);

/* A STRING field from a printf format; returns the text's length, or -1. */
int blobmsg_vprintf(struct blob_buf *buf, const char *name, const char *format, va_list arg);
int blobmsg_printf(struct blob_buf *buf, const char *name, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* --- walking the members of a table or array --- */

/* Over the value of attr (field or plain container); rem should be a size_t. */
#define blobmsg_for_each_attr(pos, attr, rem)                                                      \
    for ((rem) = (attr) ? blobmsg_data_len(attr) : 0,                                              \
        (pos) = (struct blob_attr *)((attr) ? blobmsg_data(attr) : NULL);                          \
         __blob_attr_fits(pos, rem); (rem) -= blob_pad_len(pos), (pos) = blob_next(pos))

/* From the field at start, with rem set by the caller. */
#define __blobmsg_for_each_attr(pos, start, rem) __blob_for_each_attr(pos, start, rem)

#endif /* UBOX_BLOBMSG_H_INCLUDED */
