// Writing blobmsg fields: a named header in front of every value, nested
// tables and arrays, strings filled in place and formatted strings.
#include "ubox_internal.h"

#include <cstdarg>
#include <cstdio>

namespace ubox
{
namespace
{

constexpr size_t kMaxNameLen = 0xffff; // the name length is a 16-bit field

// Appends a field of `type` named `name` with room for `value_len` value
// bytes; returns it, or nullptr. The value itself is left to the caller, who
// gets its address through `value` (after any move of the buffer).
blob_attr *add_named(blob_buf *b, int type, const char *name, size_t value_len,
                     const void **value_src = nullptr)
{
    const void *label = name ? name : "";
    size_t nlen = std::strlen(static_cast<const char *>(label));
    if (nlen > kMaxNameLen)
        return nullptr;
    size_t hdr = static_cast<size_t>(blobmsg_hdrlen(static_cast<unsigned>(nlen)));
    if (value_len > kMaxRawLen)
        return nullptr;
    blob_attr *a =
        append_attr(b, static_cast<unsigned>(type), hdr + value_len, true, &label, value_src);
    if (!a)
        return nullptr;
    unsigned char *p = bytes(blob_data(a));
    uint16_t be_len = cpu_to_be16(static_cast<uint16_t>(nlen));
    std::memcpy(p, &be_len, sizeof(be_len));
    std::memmove(p + sizeof(be_len), label, nlen);
    std::memset(p + sizeof(be_len) + nlen, 0, hdr - sizeof(be_len) - nlen);
    return a;
}

unsigned char *value_of(blob_attr *a)
{
    return bytes(blobmsg_data(a));
}

// The last field appended to the open container: the string being filled.
blob_attr *open_string(blob_buf *b)
{
    if (!b->head)
        return nullptr;
    blob_attr *last = nullptr;
    AttrWalk walk(blobmsg_data(b->head), blobmsg_data_len(b->head));
    while (blob_attr *a = walk.next())
        last = a;
    if (!last || blob_id(last) != BLOBMSG_TYPE_STRING || !blob_is_extended(last))
        return nullptr;
    return last;
}

// Resizes the value of the last field to `value_len` bytes and the open
// container with it. Growing may move the buffer; returns the field again.
blob_attr *resize_last_value(blob_buf *b, blob_attr *field, size_t value_len)
{
    size_t hdr = static_cast<size_t>(bytes(blobmsg_data(field)) - bytes(blob_data(field)));
    size_t raw = kHeaderSize + hdr + value_len;
    if (raw > kMaxRawLen)
        return nullptr;
    size_t field_at = static_cast<size_t>(bytes(field) - bytes(b->buf));
    size_t old_end = field_at + blob_pad_len(field);
    size_t new_end = field_at + round_up4(raw);
    if (new_end > old_end) {
        if (new_end > static_cast<size_t>(b->buflen) &&
            !blob_buf_grow(b, static_cast<int>(new_end - static_cast<size_t>(b->buflen))))
            return nullptr;
        field = reinterpret_cast<blob_attr *>(bytes(b->buf) + field_at);
    }
    change_raw_len(field, raw);
    blob_fill_pad(field);
    close_container_at(b, bytes(b->buf) + new_end);
    return field;
}

} // namespace
} // namespace ubox

using namespace ubox;

extern "C" {

int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
                      unsigned int len)
{
    return at_c_edge(-1, [&] {
        const void *src = data;
        blob_attr *a = add_named(buf, type, name, len, &src);
        if (!a)
            return -1;
        if (len && src)
            std::memmove(value_of(a), src, len);
        else if (len)
            std::memset(value_of(a), 0, len);
        return 0;
    });
}

void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array)
{
    return at_c_edge<void *>(nullptr, [&]() -> void * {
        int type = array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE;
        blob_attr *a = add_named(buf, type, name, 0);
        return a ? open_container(buf, a) : nullptr;
    });
}

// Room for maxlen characters and the terminating NUL.
void *blobmsg_alloc_string_buffer(struct blob_buf *buf, const char *name, unsigned int maxlen)
{
    return at_c_edge<void *>(nullptr, [&]() -> void * {
        blob_attr *a = add_named(buf, BLOBMSG_TYPE_STRING, name, size_t{maxlen} + 1);
        if (!a)
            return nullptr;
        value_of(a)[0] = '\0';
        return value_of(a);
    });
}

void *blobmsg_realloc_string_buffer(struct blob_buf *buf, unsigned int maxlen)
{
    return at_c_edge<void *>(nullptr, [&]() -> void * {
        blob_attr *a = open_string(buf);
        if (!a)
            return nullptr;
        size_t want = size_t{maxlen} + 1;
        if (blobmsg_data_len(a) >= want)
            return value_of(a);
        a = resize_last_value(buf, a, want);
        return a ? value_of(a) : nullptr;
    });
}

// Shrinks the string's field to the text actually written into it.
void blobmsg_add_string_buffer(struct blob_buf *buf)
{
    at_c_edge([&] {
        blob_attr *a = open_string(buf);
        if (!a)
            return;
        size_t cap = blobmsg_data_len(a);
        if (!cap)
            return;
        char *text = reinterpret_cast<char *>(value_of(a));
        size_t used = strnlen(text, cap);
        if (used == cap)
            text[--used] = '\0';
        resize_last_value(buf, a, used + 1);
    });
}

int blobmsg_vprintf(struct blob_buf *buf, const char *name, const char *format, va_list arg)
{
    return at_c_edge(-1, [&] {
        va_list probe;
        va_copy(probe, arg);
        int n = std::vsnprintf(nullptr, 0, format, probe);
        va_end(probe);
        if (n < 0)
            return -1;
        auto *text =
            static_cast<char *>(blobmsg_alloc_string_buffer(buf, name, static_cast<unsigned>(n)));
        if (!text)
            return -1;
        va_list fill;
        va_copy(fill, arg);
        int written = std::vsnprintf(text, static_cast<size_t>(n) + 1, format, fill);
        va_end(fill);
        blobmsg_add_string_buffer(buf);
        return written;
    });
}

int blobmsg_printf(struct blob_buf *buf, const char *name, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = blobmsg_vprintf(buf, name, format, args);
    va_end(args);
    return n;
}

} // extern "C"
