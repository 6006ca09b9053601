/*
 * blob.c - the blob_buf builder and blob attribute parsing.
 *
 * Nest cookies and saved positions are offsets into buf->buf (plus
 * BLOB_COOKIE) because growing the buffer may move it.
 */
#include <libubox/blob.h>

/* Grows in whole 256-byte steps that always exceed minlen: minlen 300 gives (300/256 + 1) * 256 =
   512 bytes, and minlen 256 also gives 512. The new bytes are zeroed. If realloc fails, the old
   buffer and buflen are left as they were. */
static bool blob_buffer_grow(struct blob_buf *buf, int minlen)
{
    int delta = ((minlen / 256) + 1) * 256;
    char *nbuf = realloc(buf->buf, (size_t)buf->buflen + (size_t)delta);

    if (!nbuf)
        return false;

    memset(nbuf + buf->buflen, 0, (size_t)delta);
    buf->buf = nbuf;
    buf->buflen += delta;
    return true;
}

static void blob_init(struct blob_attr *attr, int id, unsigned int len)
{
    /* Masking the length keeps an oversized value from spilling into the id bits; the packed word
       is stored big-endian. */
    len &= BLOB_ATTR_LEN_MASK;
    len |= ((unsigned int)id << BLOB_ATTR_ID_SHIFT) & BLOB_ATTR_ID_MASK;
    attr->id_len = cpu_to_be32(len);
}

static inline struct blob_attr *offset_to_attr(struct blob_buf *buf, unsigned long offset)
{
    /* Offsets carry BLOB_COOKIE, so offset 0 (the root) still turns into a non-null cookie in
       blob_nest_start. This function and attr_to_offset must stay exact inverses. */
    void *ptr = (char *)buf->buf + offset - BLOB_COOKIE;
    return ptr;
}

static inline unsigned long attr_to_offset(struct blob_buf *buf, struct blob_attr *attr)
{
    return (unsigned long)((char *)attr - (char *)buf->buf) + BLOB_COOKIE;
}

bool blob_buf_grow(struct blob_buf *buf, int required)
{
    /* Head is saved as an offset because the grow callback may move buf->buf. Head is re-pointed
       afterwards even when the grow fails. */
    unsigned long offset = attr_to_offset(buf, buf->head);
    bool ret;

    /* Zero or negative requests succeed without calling grow. */
    if (required <= 0)
        return true;
    /* the whole buffer must stay addressable by a 24-bit length */
    if ((long)buf->buflen + required > BLOB_ATTR_LEN_MASK)
        return false;

    ret = buf->grow(buf, required);
    buf->head = offset_to_attr(buf, offset);
    return ret;
}

static struct blob_attr *blob_add(struct blob_buf *buf, struct blob_attr *pos, int id, int payload)
{
    /* The position is kept as an offset so it survives a reallocation. required is the end of the
       new padded attribute minus the current buffer size; a value of zero or less means it already
       fits. */
    unsigned long offset = attr_to_offset(buf, pos);
    long required;
    struct blob_attr *attr;

    if (payload < 0 || payload > BLOB_ATTR_LEN_MASK)
        return NULL;

    /* room for the padding too, whatever size a custom grow function picked */
    required = (long)(offset - BLOB_COOKIE) + (long)sizeof(struct blob_attr) +
               ((payload + BLOB_ATTR_ALIGN - 1) & ~(BLOB_ATTR_ALIGN - 1)) - buf->buflen;
    if (required > 0) {
        if (required > BLOB_ATTR_LEN_MASK || !blob_buf_grow(buf, (int)required))
            return NULL;
        attr = offset_to_attr(buf, offset);
    } else {
        attr = pos;
    }

    /* The stored length is header plus unpadded payload; blob_fill_pad then zeroes the alignment
       tail. */
    blob_init(attr, id, (unsigned int)payload + sizeof(struct blob_attr));
    blob_fill_pad(attr);
    return attr;
}

int blob_buf_init(struct blob_buf *buf, int id)
{
    if (!buf->grow)
        buf->grow = blob_buffer_grow;

    /* Head must point at the buffer start before blob_add, so that blob_buf_grow re-points it at
       the start of any reallocated buffer. The root container is then written with an empty
       payload. */
    buf->head = buf->buf;
    if (blob_add(buf, buf->buf, id, 0) == NULL)
        return -ENOMEM;

    return 0;
}

void blob_buf_free(struct blob_buf *buf)
{
    /* The grow callback is kept, so the same blob_buf can be passed to blob_buf_init again. */
    free(buf->buf);
    buf->buf = NULL;
    buf->head = NULL;
    buf->buflen = 0;
}

void blob_fill_pad(struct blob_attr *attr)
{
    char *buf = (char *)attr;
    size_t len = blob_pad_len(attr);
    size_t delta = len - blob_raw_len(attr);

    if (delta > 0)
        memset(buf + len - delta, 0, delta);
}

/* Only the length bits are replaced; the id bits are kept. */
void blob_set_raw_len(struct blob_attr *attr, unsigned int len)
{
    len &= BLOB_ATTR_LEN_MASK;
    attr->id_len &= ~cpu_to_be32(BLOB_ATTR_LEN_MASK);
    attr->id_len |= cpu_to_be32(len);
}

struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload)
{
    struct blob_attr *attr;

    /* The new attribute goes right after head's current padded extent. Head's length then grows by
       the new attribute's padded size, so its padding is counted. */
    attr = blob_add(buf, blob_next(buf->head), id, payload);
    if (!attr)
        return NULL;

    blob_set_raw_len(buf->head, (unsigned int)(blob_pad_len(buf->head) + blob_pad_len(attr)));
    return attr;
}

struct blob_attr *blob_put_raw(struct blob_buf *buf, const void *ptr, unsigned int len)
{
    struct blob_attr *attr;
    size_t padded = (len + BLOB_ATTR_ALIGN - 1) & ~(size_t)(BLOB_ATTR_ALIGN - 1);

    /* ptr must hold a complete attribute, header included. A placeholder of the padded size is
       reserved with id 0 and then overwritten by the copy. */
    if (len < sizeof(struct blob_attr) || !ptr || len > BLOB_ATTR_LEN_MASK)
        return NULL;

    attr = blob_add(buf, blob_next(buf->head), 0, (int)(padded - sizeof(struct blob_attr)));
    if (!attr)
        return NULL;
    blob_set_raw_len(buf->head, (unsigned int)(blob_pad_len(buf->head) + padded));
    memcpy(attr, ptr, len);
    memset((char *)attr + len, 0, padded - len);
    return attr;
}

struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len)
{
    struct blob_attr *attr;

    if (len > BLOB_ATTR_LEN_MASK)
        return NULL;

    attr = blob_new(buf, id, (int)len);
    if (!attr)
        return NULL;

    /* With a null ptr or zero len, nothing is copied into the payload. */
    if (ptr && len)
        memcpy(blob_data(attr), ptr, len);
    return attr;
}

void *blob_nest_start(struct blob_buf *buf, int id)
{
    /* The cookie is the parent's offset. The nest becomes head, so later appends lengthen the nest
       rather than the parent. */
    unsigned long offset = attr_to_offset(buf, buf->head);
    struct blob_attr *nest = blob_new(buf, id, 0);

    if (!nest)
        return NULL;
    buf->head = nest;
    return (void *)offset;
}

void blob_nest_end(struct blob_buf *buf, void *cookie)
{
    struct blob_attr *attr;

    /* a failed open returned NULL: there is nothing to close */
    if (!cookie)
        return;

    attr = offset_to_attr(buf, (unsigned long)cookie);
    /* The parent already counted the nest's header when blob_new added it, so only the nest's
       payload length is added here. */
    blob_set_raw_len(attr, (unsigned int)(blob_pad_len(attr) + blob_len(buf->head)));
    buf->head = attr;
}

/* Types missing from this table get 0, meaning no minimum payload. */
static const unsigned int blob_type_minlen[BLOB_ATTR_LAST] = {
    [BLOB_ATTR_STRING] = 1,
    [BLOB_ATTR_INT8] = sizeof(uint8_t),
    [BLOB_ATTR_INT16] = sizeof(uint16_t),
    [BLOB_ATTR_INT32] = sizeof(uint32_t),
    [BLOB_ATTR_INT64] = sizeof(uint64_t),
    [BLOB_ATTR_DOUBLE] = sizeof(double),
};

bool blob_check_type(const void *ptr, unsigned int len, int type)
{
    const char *data = ptr;

    if (type < 0 || type >= BLOB_ATTR_LAST)
        return false;

    /* Integer types need exactly their size; other types need at least the minimum. A string's
       minimum of 1 makes data[len - 1] a valid index. */
    if (type >= BLOB_ATTR_INT8 && type <= BLOB_ATTR_INT64) {
        if (len != blob_type_minlen[type])
            return false;
    } else if (len < blob_type_minlen[type]) {
        return false;
    }

    if (type == BLOB_ATTR_STRING && data[len - 1] != 0)
        return false;

    return true;
}

/* Stores one child in data[]; returns 1 if its id was new, else 0. */
static int blob_parse_attr(struct blob_attr *attr, size_t attr_len, struct blob_attr **data,
                           const struct blob_attr_info *info, int max)
{
    unsigned int id;
    size_t len;
    int found = 0;

    /* Attributes that are shorter than a header, have an id of max or more, or claim more bytes
       than remain are skipped and count for nothing. */
    if (!attr || attr_len < sizeof(struct blob_attr))
        return 0;

    id = blob_id(attr);
    if ((int)id >= max)
        return 0;

    len = blob_raw_len(attr);
    if (len > attr_len || len < sizeof(struct blob_attr))
        return 0;

    if (info) {
        const struct blob_attr_info *ai = &info[id];

        if (ai->type < BLOB_ATTR_LAST &&
            !blob_check_type(blob_data(attr), (unsigned int)blob_len(attr), (int)ai->type))
            return 0;
        if (ai->minlen && len < ai->minlen)
            return 0;
        if (ai->maxlen && len > ai->maxlen)
            return 0;
        if (ai->validate && !ai->validate(ai, attr))
            return 0;
    }

    /* When an id repeats, the later attribute replaces the earlier one, but the id is counted only
       once. */
    if (!data[id])
        found++;

    data[id] = attr;
    return found;
}

int blob_parse(struct blob_attr *attr, struct blob_attr **data, const struct blob_attr_info *info,
               int max)
{
    struct blob_attr *pos;
    size_t rem;
    int found = 0;

    if (max <= 0)
        return 0;
    /* The whole table of max entries is cleared, so ids that are absent read as NULL. */
    memset(data, 0, sizeof(struct blob_attr *) * (size_t)max);
    blob_for_each_attr(pos, attr, rem)
    {
        found += blob_parse_attr(pos, rem, data, info, max);
    }

    return found;
}

int blob_parse_untrusted(struct blob_attr *attr, size_t attr_len, struct blob_attr **data,
                         const struct blob_attr_info *info, int max)
{
    struct blob_attr *pos;
    size_t len = 0;
    size_t rem;
    int found = 0;

    if (max <= 0)
        return 0;
    /* cleared first, so a rejected container never leaves stale entries */
    memset(data, 0, sizeof(struct blob_attr *) * (size_t)max);
    if (!attr || attr_len < sizeof(struct blob_attr))
        return 0;

    len = blob_raw_len(attr);
    /* The outer length is checked against the real buffer size before any child is read. */
    if (attr_len < len)
        return 0;

    blob_for_each_attr_len(pos, attr, len, rem)
    {
        found += blob_parse_attr(pos, rem, data, info, max);
    }

    return found;
}

struct blob_attr *blob_memdup(struct blob_attr *attr)
{
    struct blob_attr *ret;
    /* The copy includes the padding; the caller frees it. */
    size_t size = blob_pad_len(attr);

    ret = malloc(size);
    if (!ret)
        return NULL;

    memcpy(ret, attr, size);
    return ret;
}

bool blob_attr_equal(const struct blob_attr *a1, const struct blob_attr *a2)
{
    if (!a1 && !a2)
        return true;

    if (!a1 || !a2)
        return false;

    /* The padding bytes are compared too, so equal content with different padding bytes compares
       unequal. */
    if (blob_pad_len(a1) != blob_pad_len(a2))
        return false;

    return !memcmp(a1, a2, blob_pad_len(a1));
}
