/*
 * blobmsg.h - named, typed fields on top of blob attributes.
 *
 * A blobmsg field is a blob attribute with the extended bit set whose
 * payload starts with a name header (big-endian length, name, NUL, padding
 * to 4 bytes); the value follows. Tables hold named fields, arrays hold
 * fields whose names are ignored.
 */
#ifndef __BLOBMSG_H
#define __BLOBMSG_H

#include "blob.h"
#include <stdarg.h>

#define BLOBMSG_ALIGN 2
#define BLOBMSG_PADDING(len) (((len) + (1 << BLOBMSG_ALIGN) - 1) & ~((1 << BLOBMSG_ALIGN) - 1))

enum blobmsg_type {
    BLOBMSG_TYPE_UNSPEC,
    BLOBMSG_TYPE_ARRAY,
    BLOBMSG_TYPE_TABLE,
    BLOBMSG_TYPE_STRING,
    BLOBMSG_TYPE_INT64,
    BLOBMSG_TYPE_INT32,
    BLOBMSG_TYPE_INT16,
    BLOBMSG_TYPE_INT8,
    BLOBMSG_TYPE_DOUBLE,
    __BLOBMSG_TYPE_LAST,
    BLOBMSG_TYPE_LAST = __BLOBMSG_TYPE_LAST - 1,
    BLOBMSG_TYPE_BOOL = BLOBMSG_TYPE_INT8,
    /* policy only: matches INT8/16/32/64, read with blobmsg_cast_u64/s64 */
    BLOBMSG_CAST_INT64 = __BLOBMSG_TYPE_LAST,
};

struct blobmsg_hdr {
    uint16_t namelen;
    uint8_t name[];
} __packed;

struct blobmsg_policy {
    const char *name;
    enum blobmsg_type type;
};

static inline int blobmsg_hdrlen(unsigned int namelen)
{
    return BLOBMSG_PADDING(sizeof(struct blobmsg_hdr) + namelen + 1);
}

static inline void blobmsg_clear_name(struct blob_attr *attr)
{
    struct blobmsg_hdr *hdr = (struct blobmsg_hdr *)blob_data(attr);
    hdr->name[0] = 0;
}

static inline const char *blobmsg_name(const struct blob_attr *attr)
{
    struct blobmsg_hdr *hdr = (struct blobmsg_hdr *)blob_data(attr);
    return (const char *)hdr->name;
}

static inline int blobmsg_type(const struct blob_attr *attr)
{
    return blob_id(attr);
}

static inline uint16_t blobmsg_namelen(const struct blobmsg_hdr *hdr)
{
    return be16_to_cpu(hdr->namelen);
}

/*
 * blobmsg_data: the value of a field. On an attribute without the extended
 * bit (a plain blob container) it is simply the payload.
 */
static inline void *blobmsg_data(const struct blob_attr *attr)
{
    struct blobmsg_hdr *hdr;
    char *data;

    if (!attr)
        return NULL;

    hdr = (struct blobmsg_hdr *)blob_data(attr);
    data = (char *)blob_data(attr);

    if (blob_is_extended(attr))
        data += blobmsg_hdrlen(blobmsg_namelen(hdr));

    return data;
}

/* Length of the value; 0 for NULL or when the name header overruns the payload. */
static inline size_t blobmsg_data_len(const struct blob_attr *attr)
{
    uint8_t *start, *end;
    size_t hdr;

    if (!attr)
        return 0;

    start = (uint8_t *)blob_data(attr);
    end = (uint8_t *)blobmsg_data(attr);
    hdr = (size_t)(end - start);

    return blob_len(attr) < hdr ? 0 : blob_len(attr) - hdr;
}

static inline size_t blobmsg_len(const struct blob_attr *attr)
{
    return blobmsg_data_len(attr);
}

/*
 * blobmsg_check_attr: validate a field (name: a non-empty name is required)
 */
bool blobmsg_check_attr(const struct blob_attr *attr, bool name);

/*
 * blobmsg_check_attr_len: like blobmsg_check_attr, but never looks past len bytes
 */
bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len);

/*
 * blobmsg_check_attr_list: validate a table or array whose members all have
 * the given type (BLOBMSG_TYPE_UNSPEC: any)
 */
bool blobmsg_check_attr_list(const struct blob_attr *attr, int type);
bool blobmsg_check_attr_list_len(const struct blob_attr *attr, int type, size_t len);

/*
 * blobmsg_check_array: like blobmsg_check_attr_list, returns the number of
 * members, or -1 if the table/array is not valid
 */
int blobmsg_check_array(const struct blob_attr *attr, int type);
int blobmsg_check_array_len(const struct blob_attr *attr, int type, size_t blob_len);

/*
 * blobmsg_parse: pick named fields out of a sequence of attributes.
 * tb[] is cleared first. The first field that matches a policy entry by
 * name and type wins; fields of another type leave the entry NULL.
 * Returns 0, -EINVAL for empty input, -1 for a malformed field.
 */
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                  void *data, unsigned int len);

/* Positional variant: tb[i] is the i-th field whose type matches policy[i]. */
int blobmsg_parse_array(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                        void *data, unsigned int len);

static inline int blobmsg_parse_attr(const struct blobmsg_policy *policy, int policy_len,
                                     struct blob_attr **tb, struct blob_attr *data)
{
    return blobmsg_parse(policy, policy_len, tb, blobmsg_data(data),
                         (unsigned int)blobmsg_len(data));
}

static inline int blobmsg_parse_array_attr(const struct blobmsg_policy *policy, int policy_len,
                                           struct blob_attr **tb, struct blob_attr *data)
{
    return blobmsg_parse_array(policy, policy_len, tb, blobmsg_data(data),
                               (unsigned int)blobmsg_len(data));
}

/*
 * blobmsg_add_field: append a field; data is copied as it is.
 * Returns 0, or -1 if the buffer cannot grow.
 */
int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
                      unsigned int len);

static inline int blobmsg_add_double(struct blob_buf *buf, const char *name, double val)
{
    union {
        double d;
        uint64_t u64;
    } v;
    v.d = val;
    v.u64 = cpu_to_be64(v.u64);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_DOUBLE, name, &v.u64, 8);
}

static inline int blobmsg_add_u8(struct blob_buf *buf, const char *name, uint8_t val)
{
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT8, name, &val, 1);
}

static inline int blobmsg_add_u16(struct blob_buf *buf, const char *name, uint16_t val)
{
    val = cpu_to_be16(val);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT16, name, &val, 2);
}

static inline int blobmsg_add_u32(struct blob_buf *buf, const char *name, uint32_t val)
{
    val = cpu_to_be32(val);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT32, name, &val, 4);
}

static inline int blobmsg_add_u64(struct blob_buf *buf, const char *name, uint64_t val)
{
    val = cpu_to_be64(val);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT64, name, &val, 8);
}

static inline int blobmsg_add_string(struct blob_buf *buf, const char *name, const char *string)
{
    return blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, string,
                             (unsigned int)strlen(string) + 1);
}

static inline int blobmsg_add_blob(struct blob_buf *buf, struct blob_attr *attr)
{
    return blobmsg_add_field(buf, blobmsg_type(attr), blobmsg_name(attr), blobmsg_data(attr),
                             (unsigned int)blobmsg_data_len(attr));
}

/* Returns a cookie for blobmsg_close_*, or NULL if the buffer cannot grow. */
void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array);

static inline void *blobmsg_open_array(struct blob_buf *buf, const char *name)
{
    return blobmsg_open_nested(buf, name, true);
}

static inline void *blobmsg_open_table(struct blob_buf *buf, const char *name)
{
    return blobmsg_open_nested(buf, name, false);
}

static inline void blobmsg_close_array(struct blob_buf *buf, void *cookie)
{
    blob_nest_end(buf, cookie);
}

static inline void blobmsg_close_table(struct blob_buf *buf, void *cookie)
{
    blob_nest_end(buf, cookie);
}

static inline int blobmsg_buf_init(struct blob_buf *buf)
{
    return blob_buf_init(buf, BLOBMSG_TYPE_TABLE);
}

static inline uint8_t blobmsg_get_u8(struct blob_attr *attr)
{
    return *(uint8_t *)blobmsg_data(attr);
}

static inline bool blobmsg_get_bool(struct blob_attr *attr)
{
    return *(uint8_t *)blobmsg_data(attr);
}

static inline uint16_t blobmsg_get_u16(struct blob_attr *attr)
{
    uint16_t v;

    memcpy(&v, blobmsg_data(attr), sizeof(v));
    return be16_to_cpu(v);
}

static inline uint32_t blobmsg_get_u32(struct blob_attr *attr)
{
    uint32_t v;

    memcpy(&v, blobmsg_data(attr), sizeof(v));
    return be32_to_cpu(v);
}

static inline uint64_t blobmsg_get_u64(struct blob_attr *attr)
{
    uint64_t v;

    memcpy(&v, blobmsg_data(attr), sizeof(v));
    return be64_to_cpu(v);
}

static inline uint64_t blobmsg_cast_u64(struct blob_attr *attr)
{
    uint64_t tmp = 0;

    if (blobmsg_type(attr) == BLOBMSG_TYPE_INT64)
        tmp = blobmsg_get_u64(attr);
    else if (blobmsg_type(attr) == BLOBMSG_TYPE_INT32)
        tmp = blobmsg_get_u32(attr);
    else if (blobmsg_type(attr) == BLOBMSG_TYPE_INT16)
        tmp = blobmsg_get_u16(attr);
    else if (blobmsg_type(attr) == BLOBMSG_TYPE_INT8)
        tmp = blobmsg_get_u8(attr);

    return tmp;
}

static inline int64_t blobmsg_cast_s64(struct blob_attr *attr)
{
    int64_t tmp = 0;

    if (blobmsg_type(attr) == BLOBMSG_TYPE_INT64)
        tmp = (int64_t)blobmsg_get_u64(attr);
    else if (blobmsg_type(attr) == BLOBMSG_TYPE_INT32)
        tmp = (int32_t)blobmsg_get_u32(attr);
    else if (blobmsg_type(attr) == BLOBMSG_TYPE_INT16)
        tmp = (int16_t)blobmsg_get_u16(attr);
    else if (blobmsg_type(attr) == BLOBMSG_TYPE_INT8)
        tmp = (int8_t)blobmsg_get_u8(attr);

    return tmp;
}

static inline double blobmsg_get_double(struct blob_attr *attr)
{
    union {
        double d;
        uint64_t u64;
    } v;
    v.u64 = blobmsg_get_u64(attr);
    return v.d;
}

static inline char *blobmsg_get_string(struct blob_attr *attr)
{
    if (!attr)
        return NULL;

    return (char *)blobmsg_data(attr);
}

/*
 * String buffers: reserve room for a string of up to maxlen bytes, fill it,
 * then commit it with its real length by blobmsg_add_string_buffer().
 */
void *blobmsg_alloc_string_buffer(struct blob_buf *buf, const char *name, unsigned int maxlen);
void *blobmsg_realloc_string_buffer(struct blob_buf *buf, unsigned int maxlen);
void blobmsg_add_string_buffer(struct blob_buf *buf);

/* Formatted STRING field; returns the length written, or -1. */
int blobmsg_vprintf(struct blob_buf *buf, const char *name, const char *format, va_list arg);
int blobmsg_printf(struct blob_buf *buf, const char *name, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#define blobmsg_for_each_attr(pos, attr, rem)                                                      \
    for (rem = attr ? blobmsg_data_len(attr) : 0,                                                  \
        pos = (struct blob_attr *)(attr ? blobmsg_data(attr) : NULL);                              \
         rem >= sizeof(struct blob_attr) && (blob_pad_len(pos) <= rem) &&                          \
         (blob_pad_len(pos) >= sizeof(struct blob_attr));                                          \
         rem -= blob_pad_len(pos), pos = blob_next(pos))

#define __blobmsg_for_each_attr(pos, attr, rem)                                                    \
    for (pos = (struct blob_attr *)(attr);                                                         \
         rem >= sizeof(struct blob_attr) && (blob_pad_len(pos) <= rem) &&                          \
         (blob_pad_len(pos) >= sizeof(struct blob_attr));                                          \
         rem -= blob_pad_len(pos), pos = blob_next(pos))

#endif
