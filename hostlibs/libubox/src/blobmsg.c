/*
 * blobmsg.c - blobmsg field builders, validation and policy parsing.
 */
#include <libubox/blobmsg.h>

/* blob type used to check the value of each blobmsg type (0: not checked) */
static const int blob_type[__BLOBMSG_TYPE_LAST] = {
    [BLOBMSG_TYPE_INT8] = BLOB_ATTR_INT8,     [BLOBMSG_TYPE_INT16] = BLOB_ATTR_INT16,
    [BLOBMSG_TYPE_INT32] = BLOB_ATTR_INT32,   [BLOBMSG_TYPE_INT64] = BLOB_ATTR_INT64,
    [BLOBMSG_TYPE_DOUBLE] = BLOB_ATTR_DOUBLE, [BLOBMSG_TYPE_STRING] = BLOB_ATTR_STRING,
    [BLOBMSG_TYPE_UNSPEC] = BLOB_ATTR_BINARY,
};

/* Checks a field's name header. A field without the extended flag has no name header, so it passes
   only when no name is required. An extended field needs room for the header and the full name,
   and the name must end in a NUL. */
static bool blobmsg_check_name(const struct blob_attr *attr, bool name)
{
    const struct blobmsg_hdr *hdr;
    uint16_t namelen;

    if (!blob_is_extended(attr))
        return !name;

    /* The fixed header must fit inside the field before namelen can be read from it. */
    if (blob_len(attr) < sizeof(struct blobmsg_hdr))
        return false;

    hdr = (const struct blobmsg_hdr *)blob_data(attr);
    /* A name is required but the length field is zero, so an empty name fails here. */
    if (name && !hdr->namelen)
        return false;

    namelen = blobmsg_namelen(hdr);
    /* blobmsg_hdrlen covers the header, the name and its NUL with padding. A shorter payload means
       the name would run past the end of the field. */
    if (blob_len(attr) < (size_t)blobmsg_hdrlen(namelen))
        return false;

    /* Requiring the NUL right after the name keeps later strcmp and strlen calls on hdr->name
       inside the field. */
    if (hdr->name[namelen] != 0)
        return false;

    return true;
}

/* Validates one field that has len readable bytes. The raw length must fit, the name header must
   be sound, and for types with a blob_type entry the value must pass blob_check_type. Types with
   no entry, such as tables and arrays, pass without their value being examined. */
bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len)
{
    const char *data;
    size_t data_len;
    unsigned int id;

    /* The basic blob header must fit before blob_raw_len reads from it. */
    if (len < sizeof(struct blob_attr))
        return false;

    data_len = blob_raw_len(attr);
    /* A raw length below the header size or beyond len would let a walk step outside the field or
       the buffer. */
    if (data_len < sizeof(struct blob_attr) || data_len > len)
        return false;

    if (!blobmsg_check_name(attr, name))
        return false;

    id = blob_id(attr);
    if (id > BLOBMSG_TYPE_LAST)
        return false;

    if (!blob_type[id])
        return true;

    /* The value pointer and length start after the name header, so blob_check_type sees only the
       value bytes. */
    data = blobmsg_data(attr);
    data_len = blobmsg_data_len(attr);

    return blob_check_type(data, (unsigned int)data_len, blob_type[id]);
}

/* Uses the field's own raw length as the room, so it checks internal consistency only, not that
   the field fits any outer buffer. */
bool blobmsg_check_attr(const struct blob_attr *attr, bool name)
{
    return blobmsg_check_attr_len(attr, name, blob_raw_len(attr));
}

/* Validates a table or array and counts its members. Each member must have type `type`
   (BLOBMSG_TYPE_UNSPEC accepts any) and must itself be valid. Example: an array of two INT32
   fields checked with INT32 returns 2, and checked with STRING returns -1. */
int blobmsg_check_array_len(const struct blob_attr *attr, int type, size_t blob_len)
{
    struct blob_attr *cur;
    size_t rem;
    bool name;
    int size = 0;

    if (type < 0 || type > BLOBMSG_TYPE_LAST)
        return -1;

    /* The container itself is checked without a required name, so a nameless top-level table
       passes. */
    if (!blobmsg_check_attr_len(attr, false, blob_len))
        return -1;

    switch (blobmsg_type(attr)) {
    case BLOBMSG_TYPE_TABLE:
        /* Table members must carry a non-empty name; array members need not. */
        name = true;
        break;
    case BLOBMSG_TYPE_ARRAY:
        name = false;
        break;
    default:
        return -1;
    }

    /* rem counts down the bytes left in the container, so each member is checked only against what
       remains. */
    blobmsg_for_each_attr(cur, attr, rem)
    {
        /* A type mismatch ends the whole check with -1 instead of skipping that member. */
        if (type != BLOBMSG_TYPE_UNSPEC && blobmsg_type(cur) != type)
            return -1;

        if (!blobmsg_check_attr_len(cur, name, rem))
            return -1;

        size++;
    }

    return size;
}

int blobmsg_check_array(const struct blob_attr *attr, int type)
{
    return blobmsg_check_array_len(attr, type, blob_raw_len(attr));
}

/* The boolean forms are true for any count, including a container with zero members. */
bool blobmsg_check_attr_list_len(const struct blob_attr *attr, int type, size_t len)
{
    return blobmsg_check_array_len(attr, type, len) >= 0;
}

bool blobmsg_check_attr_list(const struct blob_attr *attr, int type)
{
    return blobmsg_check_array(attr, type) >= 0;
}

/* Decides whether a field type satisfies a policy type. UNSPEC accepts all types,
   BLOBMSG_CAST_INT64 accepts any of the four integer widths, and every other type needs an exact
   match. */
static bool blobmsg_policy_type_matches(enum blobmsg_type want, unsigned int have)
{
    switch (want) {
    case BLOBMSG_TYPE_UNSPEC:
        return true;
    case BLOBMSG_CAST_INT64:
        return have == BLOBMSG_TYPE_INT64 || have == BLOBMSG_TYPE_INT32 ||
               have == BLOBMSG_TYPE_INT16 || have == BLOBMSG_TYPE_INT8;
    default:
        return have == (unsigned int)want;
    }
}

/* Fills tb by position: tb[i] takes the next field whose type equals policy[i].type, and
   non-matching fields are skipped without advancing i. Example: policy STRING, INT32 over fields
   INT32, STRING, INT32 gives tb[0] the string and tb[1] the last INT32. */
int blobmsg_parse_array(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                        void *data, unsigned int len)
{
    struct blob_attr *attr;
    size_t rem = len;
    int i = 0;

    /* With no policy entries, tb is left untouched and 0 is returned. */
    if (policy_len <= 0)
        return 0;
    memset(tb, 0, (size_t)policy_len * sizeof(*tb));
    /* tb is already cleared, so null data returns 0 with every slot empty. */
    if (!data)
        return 0;

    __blob_for_each_attr(attr, data, rem)
    {
        /* A malformed field ends the parse with -1 and keeps the slots already filled. */
        if (!blobmsg_check_attr_len(attr, false, rem))
            return -1;

        /* Uses a plain type comparison, unlike blobmsg_parse, which goes through
           blobmsg_policy_type_matches. */
        if (policy[i].type != BLOBMSG_TYPE_UNSPEC && blob_id(attr) != (unsigned int)policy[i].type)
            continue;

        tb[i++] = attr;
        if (i == policy_len)
            break;
    }

    return 0;
}

/* Fills tb by name. Each named policy entry takes the first field whose name equals its own and
   whose type blobmsg_policy_type_matches accepts. Returns -EINVAL for null or empty data, -1 on a
   malformed field, and 0 otherwise. */
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                  void *data, unsigned int len)
{
    const struct blobmsg_hdr *hdr;
    struct blob_attr *attr;
    size_t rem = len;
    int i;

    /* tb is cleared before the data check, so callers see empty slots even when -EINVAL is
       returned. */
    if (policy_len > 0)
        memset(tb, 0, (size_t)policy_len * sizeof(*tb));
    if (!data || !len)
        return -EINVAL;

    __blob_for_each_attr(attr, data, rem)
    {
        if (!blobmsg_check_attr_len(attr, false, rem))
            return -1;

        /* Fields without the extended flag carry no name and cannot match any entry. */
        if (!blob_is_extended(attr))
            continue;

        hdr = blob_data(attr);
        for (i = 0; i < policy_len; i++) {
            /* Entries without a name are skipped, and a slot that is already filled keeps its
               first match, so later duplicates are ignored. */
            if (!policy[i].name || tb[i])
                continue;

            if (!blobmsg_policy_type_matches(policy[i].type, blob_id(attr)))
                continue;

            /* Comparing lengths first lets names that differ in length fail before strcmp runs. */
            if (blobmsg_namelen(hdr) != strlen(policy[i].name))
                continue;

            if (strcmp(policy[i].name, (const char *)hdr->name) != 0)
                continue;

            tb[i] = attr;
        }
    }

    return 0;
}

/* Appends a field of `type` with a blobmsg name header and room for payload_len value bytes, then
   writes the name, its NUL and zero padding. *data receives the address where the value starts.
   Returns NULL when the name or total length exceeds the limits or blob_new fails. */
static struct blob_attr *blobmsg_new(struct blob_buf *buf, int type, const char *name,
                                     unsigned int payload_len, void **data)
{
    struct blob_attr *attr;
    struct blobmsg_hdr *hdr;
    size_t namelen, attrlen;
    char *pad_start, *pad_end;

    if (!name)
        name = "";

    namelen = strlen(name);
    /* the name length is a 16-bit field on the wire */
    if (namelen > UINT16_MAX || payload_len > BLOB_ATTR_LEN_MASK)
        return NULL;
    /* The total includes the padded name header, so a payload just under the mask can still fail
       the next check. */
    attrlen = (size_t)blobmsg_hdrlen((unsigned int)namelen) + payload_len;
    if (attrlen > BLOB_ATTR_LEN_MASK)
        return NULL;

    attr = blob_new(buf, type, (int)attrlen);
    if (!attr)
        return NULL;

    /* The extended flag tells readers that a name header comes before the value. */
    attr->id_len |= be32_to_cpu(BLOB_ATTR_EXTENDED);
    hdr = blob_data(attr);
    hdr->namelen = cpu_to_be16((uint16_t)namelen);
    memcpy(hdr->name, name, namelen);
    hdr->name[namelen] = '\0';

    /* Clearing the gap between the name's NUL and the value start leaves no stale buffer bytes in
       the padding. */
    pad_end = *data = blobmsg_data(attr);
    pad_start = (char *)&hdr->name[namelen];
    if (pad_start < pad_end)
        memset(pad_start, 0, (size_t)(pad_end - pad_start));

    return attr;
}

/* An offset from the buffer start, unlike a pointer, stays meaningful if the buffer moves when it
   grows. */
static inline unsigned long attr_to_offset(struct blob_buf *buf, struct blob_attr *attr)
{
    return (unsigned long)((char *)attr - (char *)buf->buf) + BLOB_COOKIE;
}

/* Opens a table or array under `name` and makes it buf->head, so later fields go inside it.
   Returns the parent's offset as the token for the matching close, or NULL on failure. */
void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array)
{
    struct blob_attr *head;
    int type = array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE;
    /* The parent's offset is taken before buf->head is replaced, so the close call can find the
       parent again. */
    unsigned long offset = attr_to_offset(buf, buf->head);
    void *data;

    if (!name)
        name = "";

    head = blobmsg_new(buf, type, name, 0, &data);
    if (!head)
        return NULL;
    /* blob_nest_end adds the whole nest, name header included, back to the parent */
    blob_set_raw_len(buf->head, (unsigned int)(blob_pad_len(buf->head) -
                                               (size_t)blobmsg_hdrlen((unsigned int)strlen(name))));
    buf->head = head;
    return (void *)offset;
}

/* Returns 0 on success, or -1 when blobmsg_new cannot append the field. */
int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
                      unsigned int len)
{
    struct blob_attr *attr;
    void *data_dest;

    attr = blobmsg_new(buf, type, name, len, &data_dest);
    if (!attr)
        return -1;

    /* no source: the value is zeroed rather than left as stale buffer bytes */
    if (len > 0 && data)
        memcpy(data_dest, data, len);
    else if (len > 0)
        memset(data_dest, 0, len);

    return 0;
}

/* Reserves a string field and returns where to write its text. The field stays uncommitted until
   blobmsg_add_string_buffer, which finds it as the field right after the head's current end, so no
   other field may be added in between. */
void *blobmsg_alloc_string_buffer(struct blob_buf *buf, const char *name, unsigned int maxlen)
{
    struct blob_attr *attr;
    void *data_dest;

    if (maxlen >= BLOB_ATTR_LEN_MASK)
        return NULL;
    /* One extra byte for the terminating NUL. */
    maxlen++;
    attr = blobmsg_new(buf, BLOBMSG_TYPE_STRING, name, maxlen, &data_dest);
    if (!attr)
        return NULL;

    /* not committed yet: the parent and the field leave the value out */
    blob_set_raw_len(buf->head, (unsigned int)(blob_pad_len(buf->head) - blob_pad_len(attr)));
    /* The field's raw length drops back to its name header, and blobmsg_add_string_buffer later
       adds the written length. */
    blob_set_raw_len(attr, (unsigned int)(blob_raw_len(attr) - maxlen));

    return data_dest;
}

/* Makes room in the pending string for maxlen characters plus a NUL and returns the value address.
   required is how many bytes the value would need past the current buffer end. */
void *blobmsg_realloc_string_buffer(struct blob_buf *buf, unsigned int maxlen)
{
    struct blob_attr *attr = blob_next(buf->head);
    long offset = (long)((char *)attr - (char *)buf->buf) + (long)blob_pad_len(attr);
    long required = (long)maxlen + 1 - ((long)buf->buflen - offset);

    if (maxlen >= BLOB_ATTR_LEN_MASK)
        return NULL;
    if (required > 0) {
        if (!blob_buf_grow(buf, (int)required))
            return NULL;
        /* Growing can move buf->buf, so the pending field is looked up again. */
        attr = blob_next(buf->head);
    }

    return blobmsg_data(attr);
}

/* Commits the pending string: strlen+1 is added to its length, the padding is filled, and the
   parent grows by the padded field. Example: the text "hi" adds 3 bytes. */
void blobmsg_add_string_buffer(struct blob_buf *buf)
{
    struct blob_attr *attr;
    size_t len, attrlen;

    attr = blob_next(buf->head);
    len = strlen(blobmsg_data(attr)) + 1;

    attrlen = blob_raw_len(attr) + len;
    blob_set_raw_len(attr, (unsigned int)attrlen);
    blob_fill_pad(attr);

    blob_set_raw_len(buf->head, (unsigned int)(blob_raw_len(buf->head) + blob_pad_len(attr)));
}

/* Formats in two passes. The first pass, into a one-byte buffer, only measures the length; the
   second writes into the reserved field. Returns vsnprintf's count, or -1. */
int blobmsg_vprintf(struct blob_buf *buf, const char *name, const char *format, va_list arg)
{
    va_list arg2;
    char cbuf;
    char *sbuf;
    int len, ret;

    /* The first vsnprintf consumes its va_list, so it gets a copy and arg stays usable for the
       second pass. */
    va_copy(arg2, arg);
    len = vsnprintf(&cbuf, sizeof(cbuf), format, arg2);
    va_end(arg2);

    if (len < 0)
        return -1;

    sbuf = blobmsg_alloc_string_buffer(buf, name, (unsigned int)len + 1);
    if (!sbuf)
        return -1;

    ret = vsnprintf(sbuf, (size_t)len + 1, format, arg);
    if (ret < 0)
        return -1;

    blobmsg_add_string_buffer(buf);

    return ret;
}

int blobmsg_printf(struct blob_buf *buf, const char *name, const char *format, ...)
{
    va_list ap;
    int ret;

    va_start(ap, format);
    ret = blobmsg_vprintf(buf, name, format, ap);
    va_end(ap);

    return ret;
}
