/*
 * libubox/blob.h - binary attributes (id, length, payload) and the blob_buf
 * that builds them.
 *
 * On the wire and in memory an attribute is one big-endian 32-bit word
 * followed by its payload:
 *
 *     bit 31      "extended" (blobmsg: the payload starts with a name)
 *     bits 30-24  id
 *     bits 23-0   length of header + payload, without the padding
 *
 * and the next attribute starts at the following multiple of 4 bytes. A
 * container's length counts the padding of everything in it.
 */
#ifndef UBOX_BLOB_H_INCLUDED
#define UBOX_BLOB_H_INCLUDED

#include <errno.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "utils.h"

#define BLOB_ATTR_EXTENDED 0x80000000 /* bit 31 */
#define BLOB_ATTR_ID_SHIFT 24
#define BLOB_ATTR_ID_MASK 0x7f000000  /* bits 30-24 */
#define BLOB_ATTR_LEN_MASK 0x00ffffff /* bits 23-0 */
#define BLOB_ATTR_ALIGN 4             /* attributes start on multiples of this */

/* Part of every nesting cookie, so that none is NULL. */
#define BLOB_COOKIE 0x01234567

/* Payload kinds that blob_check_type() and struct blob_attr_info know. */
enum {
    BLOB_ATTR_UNSPEC, /* anything */
    BLOB_ATTR_NESTED, /* more attributes */
    BLOB_ATTR_BINARY, /* opaque bytes */
    BLOB_ATTR_STRING, /* NUL-terminated, the NUL included */
    BLOB_ATTR_INT8,
    BLOB_ATTR_INT16, /* the integers are big-endian */
    BLOB_ATTR_INT32,
    BLOB_ATTR_INT64,
    BLOB_ATTR_DOUBLE, /* IEEE-754 bits as a big-endian 64-bit integer */
    BLOB_ATTR_LAST
};

struct blob_attr {
    uint32_t id_len; /* big-endian, see above */
    char data[];
} __packed;

/*
 * What blob_parse() asks of the attribute with a given id: a payload kind
 * (BLOB_ATTR_LAST or more: not checked), bounds for the length including
 * the header (0: no bound) and an optional check of its own.
 */
struct blob_attr_info {
    unsigned int type;   /* BLOB_ATTR_* */
    unsigned int minlen; /* bytes, header included */
    unsigned int maxlen;
    bool (*validate)(const struct blob_attr_info *info, struct blob_attr *attr);
};

/*
 * The builder. Zero it before the first blob_buf_init(); head is the
 * innermost open container (the root when nothing is nested). grow, when
 * set, must enlarge buf by at least minlen bytes (default: realloc in steps
 * of 256 bytes); attributes may move whenever the buffer grows.
 */
struct blob_buf {
    struct blob_attr *head; /* open container */
    bool (*grow)(struct blob_buf *b, int need);
    int buflen; /* bytes allocated at buf */
    void *buf;  /* starts with the root */
};

/* --- reading one attribute --- */

static inline uint32_t __blob_word(const struct blob_attr *attr)
{
    return be32_to_cpu(attr->id_len);
}

static inline unsigned int blob_id(const struct blob_attr *attr)
{
    return (__blob_word(attr) & BLOB_ATTR_ID_MASK) >> BLOB_ATTR_ID_SHIFT;
}

static inline bool blob_is_extended(const struct blob_attr *attr)
{
    return (__blob_word(attr) & BLOB_ATTR_EXTENDED) != 0;
}

/* Header and payload. */
static inline size_t blob_raw_len(const struct blob_attr *attr)
{
    return __blob_word(attr) & BLOB_ATTR_LEN_MASK;
}

/* Payload only; 0 for a malformed attribute shorter than its own header. */
static inline size_t blob_len(const struct blob_attr *attr)
{
    size_t raw = blob_raw_len(attr);

    return raw > sizeof(struct blob_attr) ? raw - sizeof(struct blob_attr) : 0;
}

/* Header, payload and padding: the distance to the next attribute. */
static inline size_t blob_pad_len(const struct blob_attr *attr)
{
    return (blob_raw_len(attr) + (BLOB_ATTR_ALIGN - 1)) & ~(size_t)(BLOB_ATTR_ALIGN - 1);
}

static inline void *blob_data(const struct blob_attr *attr)
{
    return (void *)attr->data;
}

static inline struct blob_attr *blob_next(const struct blob_attr *attr)
{
    return (struct blob_attr *)((char *)attr + blob_pad_len(attr));
}

/* Payload values; the integers are stored big-endian. */
static inline const char *blob_get_string(const struct blob_attr *attr)
{
    return attr->data;
}

static inline uint8_t blob_get_u8(const struct blob_attr *attr)
{
    return (uint8_t)attr->data[0];
}

static inline uint16_t blob_get_u16(const struct blob_attr *attr)
{
    uint16_t be;

    memcpy(&be, attr->data, sizeof(be));
    return be16_to_cpu(be);
}

static inline uint32_t blob_get_u32(const struct blob_attr *attr)
{
    uint32_t be;

    memcpy(&be, attr->data, sizeof(be));
    return be32_to_cpu(be);
}

static inline uint64_t blob_get_u64(const struct blob_attr *attr)
{
    uint64_t be;

    memcpy(&be, attr->data, sizeof(be));
    return be64_to_cpu(be);
}

static inline int8_t blob_get_int8(const struct blob_attr *attr)
{
    return (int8_t)blob_get_u8(attr);
}

static inline int16_t blob_get_int16(const struct blob_attr *attr)
{
    return (int16_t)blob_get_u16(attr);
}

static inline int32_t blob_get_int32(const struct blob_attr *attr)
{
    return (int32_t)blob_get_u32(attr);
}

static inline int64_t blob_get_int64(const struct blob_attr *attr)
{
    return (int64_t)blob_get_u64(attr);
}

/* --- checks and parsing --- */

/* Whether len payload bytes at ptr are a valid BLOB_ATTR_* value. */
bool blob_check_type(const void *ptr, unsigned int len, int type);

/*
 * Clears data[0..max-1], then stores each child of attr under its id (ids
 * of max or more are ignored; a later child replaces an earlier one).
 * Children failing info[id] are skipped. Returns the number of ids filled.
 * For trusted data only: the child lengths are believed.
 */
int blob_parse(struct blob_attr *attr, struct blob_attr **data, const struct blob_attr_info *info,
               int max);

/* blob_parse() for received data: attr and its children must lie within attr_len bytes. */
int blob_parse_untrusted(struct blob_attr *attr, size_t attr_len, struct blob_attr **data,
                         const struct blob_attr_info *info, int max);

/* Same header and bytes (both NULL counts as equal). */
bool blob_attr_equal(const struct blob_attr *a1, const struct blob_attr *a2);

/* A malloc'd copy (padding included); NULL when out of memory. */
struct blob_attr *blob_memdup(struct blob_attr *attr);

/* Zeroes the padding after attr's raw length. */
void blob_fill_pad(struct blob_attr *attr);
/* Replaces the length (header included), keeping id and extended bit. */
void blob_set_raw_len(struct blob_attr *attr, unsigned int len);

/* --- building --- */

/* Starts over with an empty root of that id; keeps the memory. 0 or -ENOMEM. */
int blob_buf_init(struct blob_buf *buf, int id);
/* Frees the memory and clears head, buf and buflen. */
void blob_buf_free(struct blob_buf *buf);
/* Makes room for `required` more bytes through buf->grow. */
bool blob_buf_grow(struct blob_buf *buf, int required);

/*
 * Appends an attribute to the open container: blob_new with a zeroed payload
 * of that size, blob_put with len bytes copied from ptr (zeroed if NULL).
 * They return the attribute, or NULL when the buffer cannot grow.
 */
struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload);
struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len);
/* Appends len bytes of ready-made attributes (headers included) as they are. */
struct blob_attr *blob_put_raw(struct blob_buf *buf, const void *ptr, unsigned int len);

/* Opens a nested container (NULL on failure); what follows goes into it until blob_nest_end(). */
void *blob_nest_start(struct blob_buf *buf, int id);
void blob_nest_end(struct blob_buf *buf, void *cookie);

static inline struct blob_attr *blob_put_string(struct blob_buf *buf, int id, const char *str)
{
    return blob_put(buf, id, str, (unsigned int)strlen(str) + 1);
}

static inline struct blob_attr *blob_put_u8(struct blob_buf *buf, int id, uint8_t val)
{
    return blob_put(buf, id, &val, 1);
}

static inline struct blob_attr *blob_put_u16(struct blob_buf *buf, int id, uint16_t val)
{
    uint16_t be = cpu_to_be16(val);

    return blob_put(buf, id, &be, sizeof(be));
}

static inline struct blob_attr *blob_put_u32(struct blob_buf *buf, int id, uint32_t val)
{
    uint32_t be = cpu_to_be32(val);

    return blob_put(buf, id, &be, sizeof(be));
}

static inline struct blob_attr *blob_put_u64(struct blob_buf *buf, int id, uint64_t val)
{
    uint64_t be = cpu_to_be64(val);

    return blob_put(buf, id, &be, sizeof(be));
}

/* Signed values are stored with the same bits. */
#define blob_put_int64 blob_put_u64
#define blob_put_int32 blob_put_u32
#define blob_put_int16 blob_put_u16
#define blob_put_int8 blob_put_u8

/* --- walking the children of a container --- */

/* Whether an attribute at pos, rem bytes before the end, is complete. */
#define __blob_attr_fits(pos, rem)                                                                 \
    ((rem) >= sizeof(struct blob_attr) && blob_pad_len(pos) <= (rem) &&                            \
     blob_pad_len(pos) >= sizeof(struct blob_attr))

/* From the attribute at start, with rem set by the caller to the bytes available. */
#define __blob_for_each_attr(pos, start, rem)                                                      \
    for ((pos) = (struct blob_attr *)(start); __blob_attr_fits(pos, rem);                          \
         (rem) -= blob_pad_len(pos), (pos) = blob_next(pos))

/* The children of attr (none if attr is NULL); rem should be a size_t. */
#define blob_for_each_attr(pos, attr, rem)                                                         \
    for ((rem) = (attr) ? blob_len(attr) : 0,                                                      \
        (pos) = (struct blob_attr *)((attr) ? blob_data(attr) : NULL);                             \
         __blob_attr_fits(pos, rem); (rem) -= blob_pad_len(pos), (pos) = blob_next(pos))

/* As blob_for_each_attr, stopping where attr claims more than attr_len bytes. */
#define blob_for_each_attr_len(pos, attr, attr_len, rem)                                           \
    for ((rem) = (attr) ? blob_len(attr) : 0,                                                      \
        (pos) = (struct blob_attr *)((attr) ? blob_data(attr) : NULL);                             \
         (rem) < (attr_len) && __blob_attr_fits(pos, rem);                                         \
         (rem) -= blob_pad_len(pos), (pos) = blob_next(pos))

#endif /* UBOX_BLOB_H_INCLUDED */
