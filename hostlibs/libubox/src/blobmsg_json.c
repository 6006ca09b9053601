/*
 * blobmsg_json.c - blobmsg <-> JSON conversion (json-c for parsing; the
 * formatter writes the text itself so the output layout is exact).
 */
#include <inttypes.h>

#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>

/* Adds each array element as an unnamed field. The first failure returns false and leaves the
   elements already added in b. */
static bool blobmsg_add_array(struct blob_buf *b, struct array_list *a)
{
    size_t i, len;

    for (i = 0, len = array_list_length(a); i < len; i++) {
        if (!blobmsg_add_json_element(b, NULL, array_list_get_idx(a, i)))
            return false;
    }

    return true;
}

/* Adds each key/value pair of a JSON object as a named field in the current container. Any
   non-object returns false. */
bool blobmsg_add_object(struct blob_buf *b, json_object *obj)
{
    if (!json_object_is_type(obj, json_type_object))
        return false;

    json_object_object_foreach(obj, key, val)
    {
        if (!blobmsg_add_json_element(b, key, val))
            return false;
    }
    return true;
}

/* Integers in signed 32-bit range become 32-bit fields, and others become 64-bit. Example: 5 is
   stored with blobmsg_add_u32, 5000000000 with blobmsg_add_u64, and -1 as the 32-bit
   two's-complement value. */
static bool blobmsg_add_json_int(struct blob_buf *b, const char *name, json_object *obj)
{
    int64_t i64 = json_object_get_int64(obj);

    if (i64 >= INT32_MIN && i64 <= INT32_MAX)
        return blobmsg_add_u32(b, name, (uint32_t)(int32_t)i64) == 0;
    return blobmsg_add_u64(b, name, (uint64_t)i64) == 0;
}

/* Maps one JSON value to a field. Objects and arrays open a table or array and recurse, booleans
   become one-byte 0 or 1, and null becomes an UNSPEC field with no value. Any other JSON type
   returns false. */
bool blobmsg_add_json_element(struct blob_buf *b, const char *name, json_object *obj)
{
    bool ret = true;
    void *c;

    switch (json_object_get_type(obj)) {
    case json_type_object:
        c = blobmsg_open_table(b, name);
        if (!c)
            return false;
        ret = blobmsg_add_object(b, obj);
        /* The container is closed even when a member failed, which keeps b's nesting balanced;
           false is still returned. */
        blobmsg_close_table(b, c);
        break;
    case json_type_array:
        c = blobmsg_open_array(b, name);
        if (!c)
            return false;
        ret = blobmsg_add_array(b, json_object_get_array(obj));
        blobmsg_close_array(b, c);
        break;
    case json_type_string:
        ret = blobmsg_add_string(b, name, json_object_get_string(obj)) == 0;
        break;
    case json_type_boolean:
        ret = blobmsg_add_u8(b, name, json_object_get_boolean(obj) ? 1 : 0) == 0;
        break;
    case json_type_int:
        ret = blobmsg_add_json_int(b, name, obj);
        break;
    case json_type_double:
        ret = blobmsg_add_double(b, name, json_object_get_double(obj)) == 0;
        break;
    case json_type_null:
        ret = blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name, NULL, 0) == 0;
        break;
    default:
        return false;
    }

    return ret;
}

/* Drops the reference to obj in every case. A top-level value that is not an object adds nothing
   and returns false. */
static bool blobmsg_add_json_from_object(struct blob_buf *b, json_object *obj)
{
    bool ret = false;

    if (!obj)
        return false;

    if (json_object_get_type(obj) == json_type_object)
        ret = blobmsg_add_object(b, obj);

    json_object_put(obj);
    return ret;
}

bool blobmsg_add_json_from_file(struct blob_buf *b, const char *file)
{
    return blobmsg_add_json_from_object(b, json_object_from_file(file));
}

bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str)
{
    return blobmsg_add_json_from_object(b, json_tokener_parse(str));
}

/* Growable output text. Once failed is set after an allocation error, later writes do nothing and
   finish_strbuf returns NULL. */
struct strbuf {
    size_t len;
    size_t pos;
    char *buf;
    bool failed;

    blobmsg_json_format_t custom_format;
    void *priv;
    bool indent;
    /* indent_level is the number of tabs written after each newline. */
    int indent_level;
};

/* Appends len bytes. When pos+len would reach the end, the buffer grows by len, 16 and half its
   size; the >= test keeps a byte free past pos. */
static void blobmsg_puts(struct strbuf *s, const char *c, size_t len)
{
    if (s->failed || len == 0)
        return;

    if (s->pos + len >= s->len) {
        size_t new_len = s->len + 16 + len + s->len / 2;
        char *new_buf = realloc(s->buf, new_len);

        if (!new_buf) {
            s->failed = true;
            return;
        }

        s->len = new_len;
        s->buf = new_buf;
    }

    memcpy(s->buf + s->pos, c, len);
    s->pos += len;
}

/* Newline plus one TAB per level (at most 16) when indenting. */
static void add_separator(struct strbuf *s)
{
    static const char indent_chars[] = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    size_t len;

    if (!s->indent)
        return;

    /* Level n writes the newline and n tabs. A negative level writes only the newline, and levels
       above 16 are capped at 16 tabs. */
    len = (size_t)s->indent_level + 1;
    if (s->indent_level < 0 || len > sizeof(indent_chars) - 1)
        len = s->indent_level < 0 ? 1 : sizeof(indent_chars) - 1;

    blobmsg_puts(s, indent_chars, len);
}

static void blobmsg_format_string(struct strbuf *s, const char *str)
{
    const unsigned char *p, *last, *end;
    char buf[8] = "\\u00";

    end = (const unsigned char *)str + strlen(str);
    blobmsg_puts(s, "\"", 1);
    for (p = (const unsigned char *)str, last = p; *p; p++) {
        char escape = '\0';
        size_t len;

        switch (*p) {
        case '\b':
            escape = 'b';
            break;
        case '\n':
            escape = 'n';
            break;
        case '\t':
            escape = 't';
            break;
        case '\r':
            escape = 'r';
            break;
        case '"':
        case '\\':
            escape = (char)*p;
            break;
        default:
            if (*p < ' ')
                escape = 'u';
            break;
        }

        if (!escape)
            continue;

        if (p > last)
            blobmsg_puts(s, (const char *)last, (size_t)(p - last));
        last = p + 1;
        buf[1] = escape;

        if (escape == 'u') {
            snprintf(buf + 4, sizeof(buf) - 4, "%02x", (unsigned char)*p);
            len = 6;
        } else {
            len = 2;
        }
        blobmsg_puts(s, buf, len);
    }

    if (end > last)
        blobmsg_puts(s, (const char *)last, (size_t)(end - last));
    blobmsg_puts(s, "\"", 1);
}

static void blobmsg_format_json_list(struct strbuf *s, struct blob_attr *attr, size_t len,
                                     bool array);

/* Writes one field: its quoted name and a colon unless without_name is set or the name is empty,
   then its value. Invalid fields write nothing. When head is false, a custom callback may supply
   the value text, and a NULL from it falls back to the built-in text. */
static void blobmsg_format_element(struct strbuf *s, struct blob_attr *attr, bool without_name,
                                   bool head)
{
    const char *data_str;
    char buf[317];
    void *data;
    size_t len;

    if (!blobmsg_check_attr(attr, false))
        return;

    if (!without_name && blob_is_extended(attr) && blobmsg_name(attr)[0]) {
        blobmsg_format_string(s, blobmsg_name(attr));
        /* With indenting the separator is ": ", otherwise ":". */
        blobmsg_puts(s, ": ", s->indent ? 2 : 1);
    }

    data = blobmsg_data(attr);
    len = blobmsg_data_len(attr);

    if (!head && s->custom_format) {
        data_str = s->custom_format(s->priv, attr);
        if (data_str)
            goto out;
    }

    data_str = buf;
    /* Strings and containers are written directly and return, while scalar types print into buf
       and are written at out. */
    switch (blob_id(attr)) {
    case BLOBMSG_TYPE_UNSPEC:
        snprintf(buf, sizeof(buf), "null");
        break;
    case BLOBMSG_TYPE_BOOL:
        snprintf(buf, sizeof(buf), "%s", *(uint8_t *)data ? "true" : "false");
        break;
    case BLOBMSG_TYPE_INT16:
        snprintf(buf, sizeof(buf), "%" PRId16, (int16_t)blobmsg_get_u16(attr));
        break;
    case BLOBMSG_TYPE_INT32:
        snprintf(buf, sizeof(buf), "%" PRId32, (int32_t)blobmsg_get_u32(attr));
        break;
    case BLOBMSG_TYPE_INT64:
        snprintf(buf, sizeof(buf), "%" PRId64, (int64_t)blobmsg_get_u64(attr));
        break;
    case BLOBMSG_TYPE_DOUBLE:
        snprintf(buf, sizeof(buf), "%lf", blobmsg_get_double(attr));
        break;
    case BLOBMSG_TYPE_STRING:
        blobmsg_format_string(s, data);
        return;
    case BLOBMSG_TYPE_ARRAY:
        blobmsg_format_json_list(s, data, len, true);
        return;
    case BLOBMSG_TYPE_TABLE:
        blobmsg_format_json_list(s, data, len, false);
        return;
    }

out:
    blobmsg_puts(s, data_str, strlen(data_str));
}

/* Wraps the fields in [] or {} with commas between members. When indenting, each member starts on
   a new line one level deeper. Array members are written without names. */
static void blobmsg_format_json_list(struct strbuf *s, struct blob_attr *attr, size_t len,
                                     bool array)
{
    struct blob_attr *pos;
    bool first = true;
    size_t rem = len;

    blobmsg_puts(s, (array ? "[" : "{"), 1);
    s->indent_level++;
    add_separator(s);
    __blob_for_each_attr(pos, attr, rem)
    {
        if (!first) {
            blobmsg_puts(s, ",", 1);
            add_separator(s);
        }

        blobmsg_format_element(s, pos, array, false);
        first = false;
    }
    s->indent_level--;
    add_separator(s);
    blobmsg_puts(s, (array ? "]" : "}"), 1);
}

/* The initial size is the attribute's payload length plus 16. A negative indent disables
   indenting, and otherwise indenting starts at that level. Returns false if malloc fails. */
static bool setup_strbuf(struct strbuf *s, struct blob_attr *attr, blobmsg_json_format_t cb,
                         void *priv, int indent)
{
    memset(s, 0, sizeof(*s));
    s->len = blob_len(attr) + 16;
    s->buf = malloc(s->len);
    s->custom_format = cb;
    s->priv = priv;
    if (indent >= 0) {
        s->indent = true;
        s->indent_level = indent;
    }
    return s->buf != NULL;
}

/* Shrinks the buffer to the text plus a NUL and returns it for the caller to free. After any
   failure the buffer is freed and NULL is returned. */
static char *finish_strbuf(struct strbuf *s)
{
    char *ret;

    blobmsg_puts(s, "", 0);
    if (s->failed) {
        free(s->buf);
        return NULL;
    }

    ret = realloc(s->buf, s->pos + 1);
    if (!ret) {
        free(s->buf);
        return NULL;
    }

    ret[s->pos] = 0;
    return ret;
}

/* With list set, attr's members are formatted as a list, in [] if attr is an array and in {}
   otherwise, without attr's own name. Without it, attr is formatted with its name. */
char *blobmsg_format_json_with_cb(struct blob_attr *attr, bool list, blobmsg_json_format_t cb,
                                  void *priv, int indent)
{
    struct strbuf s;
    bool array;

    if (!attr || !setup_strbuf(&s, attr, cb, priv, indent))
        return NULL;

    array = blob_is_extended(attr) && blobmsg_type(attr) == BLOBMSG_TYPE_ARRAY;

    if (list)
        blobmsg_format_json_list(&s, blobmsg_data(attr), blobmsg_data_len(attr), array);
    else
        blobmsg_format_element(&s, attr, false, false);

    return finish_strbuf(&s);
}

/* Formats only the value; the field's name is never written. */
char *blobmsg_format_json_value_with_cb(struct blob_attr *attr, blobmsg_json_format_t cb,
                                        void *priv, int indent)
{
    struct strbuf s;

    if (!attr || !setup_strbuf(&s, attr, cb, priv, indent))
        return NULL;

    blobmsg_format_element(&s, attr, true, false);

    return finish_strbuf(&s);
}
