// blob_buf: the growing buffer that attributes are written into.
//
// Layout: buf->buf starts with the root container; head is the innermost
// container still open, and since containers are only ever appended, the data
// written so far ends where head's padded extent ends. A container's length is
// brought up to date when something is appended directly to it and when a
// container nested in it is closed.
#include "ubox_internal.h"

#include <cerrno>
#include <cstdlib>

namespace ubox
{
namespace
{

constexpr size_t kGrowStep = 256;

size_t head_offset(const blob_buf *b)
{
    if (!b->head)
        return 0;
    return static_cast<size_t>(bytes(b->head) - bytes(b->buf));
}

size_t used_bytes(const blob_buf *b)
{
    if (!b->head)
        return 0;
    return head_offset(b) + blob_pad_len(b->head);
}

// A pointer the caller passed in that may point into the buffer itself.
struct Pinned {
    const void **ref = nullptr;
    ptrdiff_t offset = -1;

    void note(const blob_buf *b, const void **p)
    {
        ref = p;
        if (!p || !*p || !b->buf)
            return;
        const unsigned char *q = bytes(*p), *start = bytes(b->buf);
        if (q >= start && q < start + b->buflen)
            offset = q - start;
    }
    void follow(const blob_buf *b) const
    {
        if (offset >= 0)
            *ref = bytes(b->buf) + offset;
    }
};

// Ensures `extra` bytes after `used` exist, keeping head's offset.
bool make_room(blob_buf *b, size_t used, size_t extra)
{
    if (used + extra > kMaxRawLen)
        return false;
    if (b->buf && used + extra <= static_cast<size_t>(b->buflen))
        return true;
    size_t have = b->buf ? static_cast<size_t>(b->buflen) : 0;
    return blob_buf_grow(b, static_cast<int>(used + extra - have));
}

} // namespace

// The default grow function: whole steps of 256 bytes, new memory zeroed, and
// never beyond what a 24-bit length field can describe.
extern "C" bool ubox_default_grow(struct blob_buf *b, int minlen)
{
    if (minlen <= 0)
        return true;
    size_t old_len = b->buf ? static_cast<size_t>(b->buflen) : 0;
    size_t want = old_len + static_cast<size_t>(minlen);
    if (want > kMaxRawLen)
        return false;
    size_t steps = (static_cast<size_t>(minlen) + kGrowStep - 1) / kGrowStep;
    size_t new_len = old_len + steps * kGrowStep;
    if (new_len > kMaxRawLen)
        new_len = want;
    void *mem = std::realloc(b->buf, new_len);
    if (!mem)
        return false;
    std::memset(bytes(mem) + old_len, 0, new_len - old_len);
    b->buf = mem;
    b->buflen = static_cast<int>(new_len);
    return true;
}

blob_attr *append_attr(blob_buf *b, unsigned id, size_t payload, bool extended, const void **keep1,
                       const void **keep2)
{
    if (!b->head || payload > kMaxRawLen - kHeaderSize)
        return nullptr;
    size_t raw = kHeaderSize + payload;
    size_t used = used_bytes(b);
    Pinned p1, p2;
    p1.note(b, keep1);
    p2.note(b, keep2);
    if (!make_room(b, used, round_up4(raw)))
        return nullptr;
    p1.follow(b);
    p2.follow(b);
    auto *a = reinterpret_cast<blob_attr *>(bytes(b->buf) + used);
    write_header(a, id, raw, extended);
    std::memset(bytes(a) + raw, 0, round_up4(raw) - raw);
    close_container_at(b, bytes(a) + round_up4(raw));
    return a;
}

unsigned char *write_end(const blob_buf *b)
{
    return bytes(b->buf) + used_bytes(b);
}

void close_container_at(blob_buf *b, const unsigned char *end)
{
    change_raw_len(b->head, static_cast<size_t>(end - bytes(b->head)));
}

// Cookies carry the parent's offset mixed with BLOB_COOKIE, so that even the
// root (offset 0) gives a non-null cookie.
void *open_container(blob_buf *b, blob_attr *child)
{
    uintptr_t cookie = static_cast<uintptr_t>(head_offset(b)) ^ BLOB_COOKIE;
    b->head = child;
    return reinterpret_cast<void *>(cookie);
}

} // namespace ubox

using namespace ubox;

extern "C" {

bool blob_buf_grow(struct blob_buf *buf, int required)
{
    return at_c_edge(false, [&] {
        if (!buf->grow)
            buf->grow = ubox_default_grow;
        size_t at = head_offset(buf);
        if (!buf->grow(buf, required))
            return false;
        buf->head = reinterpret_cast<blob_attr *>(bytes(buf->buf) + at);
        return true;
    });
}

int blob_buf_init(struct blob_buf *buf, int id)
{
    return at_c_edge(-ENOMEM, [&] {
        if (!buf->grow)
            buf->grow = ubox_default_grow;
        buf->head = nullptr;
        if (!buf->buf || buf->buflen < static_cast<int>(kHeaderSize)) {
            int have = buf->buf ? buf->buflen : 0;
            if (!blob_buf_grow(buf, static_cast<int>(kHeaderSize) - have))
                return -ENOMEM;
        }
        buf->head = static_cast<blob_attr *>(buf->buf);
        write_header(buf->head, static_cast<unsigned>(id), kHeaderSize, false);
        return 0;
    });
}

void blob_buf_free(struct blob_buf *buf)
{
    at_c_edge([&] {
        std::free(buf->buf);
        buf->buf = nullptr;
        buf->head = nullptr;
        buf->buflen = 0;
    });
}

struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload)
{
    return at_c_edge<blob_attr *>(nullptr, [&]() -> blob_attr * {
        if (payload < 0)
            return nullptr;
        blob_attr *a =
            append_attr(buf, static_cast<unsigned>(id), static_cast<size_t>(payload), false);
        if (a)
            std::memset(blob_data(a), 0, static_cast<size_t>(payload));
        return a;
    });
}

struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len)
{
    return at_c_edge<blob_attr *>(nullptr, [&]() -> blob_attr * {
        const void *src = ptr;
        blob_attr *a = append_attr(buf, static_cast<unsigned>(id), len, false, &src);
        if (!a)
            return nullptr;
        if (src)
            std::memmove(blob_data(a), src, len);
        else
            std::memset(blob_data(a), 0, len);
        return a;
    });
}

// Copies complete attributes (headers included) as they are.
struct blob_attr *blob_put_raw(struct blob_buf *buf, const void *ptr, unsigned int len)
{
    return at_c_edge<blob_attr *>(nullptr, [&]() -> blob_attr * {
        if (!ptr || len < kHeaderSize || !buf->head)
            return nullptr;
        const void *src = ptr;
        Pinned pin;
        pin.note(buf, &src);
        size_t used = used_bytes(buf);
        if (!make_room(buf, used, round_up4(len)))
            return nullptr;
        pin.follow(buf);
        unsigned char *dst = bytes(buf->buf) + used;
        std::memmove(dst, src, len);
        std::memset(dst + len, 0, round_up4(len) - len);
        close_container_at(buf, dst + round_up4(len));
        return reinterpret_cast<blob_attr *>(dst);
    });
}

void *blob_nest_start(struct blob_buf *buf, int id)
{
    return at_c_edge<void *>(nullptr, [&]() -> void * {
        blob_attr *a = append_attr(buf, static_cast<unsigned>(id), 0, false);
        return a ? open_container(buf, a) : nullptr;
    });
}

void blob_nest_end(struct blob_buf *buf, void *cookie)
{
    at_c_edge([&] {
        if (!cookie || !buf->head)
            return;
        size_t parent = static_cast<size_t>(reinterpret_cast<uintptr_t>(cookie) ^ BLOB_COOKIE);
        if (parent >= head_offset(buf))
            return; // not a cookie of a container enclosing head
        unsigned char *end = write_end(buf);
        buf->head = reinterpret_cast<blob_attr *>(bytes(buf->buf) + parent);
        close_container_at(buf, end);
    });
}

void blob_fill_pad(struct blob_attr *attr)
{
    at_c_edge([&] {
        size_t raw = blob_raw_len(attr);
        std::memset(bytes(attr) + raw, 0, round_up4(raw) - raw);
    });
}

void blob_set_raw_len(struct blob_attr *attr, unsigned int len)
{
    at_c_edge([&] { change_raw_len(attr, len); });
}

// Equal when both headers and the bytes they describe match; the padding after
// an attribute is not part of it.
bool blob_attr_equal(const struct blob_attr *a1, const struct blob_attr *a2)
{
    return at_c_edge(false, [&] {
        if (!a1 || !a2)
            return a1 == a2;
        return header_word(a1) == header_word(a2) && std::memcmp(a1, a2, blob_raw_len(a1)) == 0;
    });
}

// A copy of an attribute shorter than its own header keeps just the header.
struct blob_attr *blob_memdup(struct blob_attr *attr)
{
    return at_c_edge<blob_attr *>(nullptr, [&]() -> blob_attr * {
        if (!attr)
            return nullptr;
        size_t raw = blob_raw_len(attr);
        size_t keep = raw < kHeaderSize ? kHeaderSize : raw;
        auto *copy = static_cast<blob_attr *>(std::malloc(round_up4(keep)));
        if (!copy)
            return nullptr;
        std::memcpy(copy, attr, keep);
        std::memset(bytes(copy) + keep, 0, round_up4(keep) - keep);
        return copy;
    });
}

} // extern "C"
