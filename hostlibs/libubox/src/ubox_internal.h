// Private helpers of the blob, blobmsg and JSON modules of libubox.
#pragma once

#include "c_edge.h"

extern "C" {
#include <libubox/blob.h>
#include <libubox/blobmsg.h>
}

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ubox
{

// --- the attribute header word ---

constexpr size_t kHeaderSize = sizeof(struct blob_attr);
constexpr size_t kMaxRawLen = BLOB_ATTR_LEN_MASK;
constexpr unsigned kIdShift = BLOB_ATTR_ID_SHIFT;

constexpr size_t round_up4(size_t n)
{
    return (n + (BLOB_ATTR_ALIGN - 1)) & ~static_cast<size_t>(BLOB_ATTR_ALIGN - 1);
}

inline uint32_t header_word(const blob_attr *a)
{
    uint32_t raw;
    std::memcpy(&raw, a, sizeof(raw));
    return be32_to_cpu(raw);
}

inline void set_header_word(blob_attr *a, uint32_t word)
{
    uint32_t raw = cpu_to_be32(word);
    std::memcpy(a, &raw, sizeof(raw));
}

inline void write_header(blob_attr *a, unsigned id, size_t raw_len, bool extended)
{
    uint32_t word = (static_cast<uint32_t>(id) << kIdShift) & BLOB_ATTR_ID_MASK;
    word |= static_cast<uint32_t>(raw_len) & BLOB_ATTR_LEN_MASK;
    if (extended)
        word |= BLOB_ATTR_EXTENDED;
    set_header_word(a, word);
}

inline void change_raw_len(blob_attr *a, size_t raw_len)
{
    uint32_t word = header_word(a) & ~static_cast<uint32_t>(BLOB_ATTR_LEN_MASK);
    set_header_word(a, word | (static_cast<uint32_t>(raw_len) & BLOB_ATTR_LEN_MASK));
}

inline unsigned char *bytes(const void *p)
{
    return static_cast<unsigned char *>(const_cast<void *>(p));
}

// Steps through the attributes packed in [start, start + size). It stops where
// fewer than a header's bytes remain, or where the next attribute's padded
// length is zero or would reach past the end. room() is what is left from the
// current attribute on, which bounds any check of it.
class AttrWalk
{
  public:
    AttrWalk(const void *start, size_t size) : at_(bytes(start)), left_(start ? size : 0) {}

    blob_attr *next()
    {
        if (left_ < kHeaderSize)
            return nullptr;
        auto *a = reinterpret_cast<blob_attr *>(at_);
        size_t step = blob_pad_len(a);
        if (step < kHeaderSize || step > left_)
            return nullptr;
        room_ = left_;
        at_ += step;
        left_ -= step;
        return a;
    }

    size_t room() const { return room_; }

  private:
    unsigned char *at_;
    size_t left_;
    size_t room_ = 0;
};

// --- blobmsg name header ---

inline unsigned name_length(const blob_attr *a)
{
    uint16_t raw;
    std::memcpy(&raw, blob_data(a), sizeof(raw));
    return be16_to_cpu(raw);
}

// True when a policy (or wanted) type accepts an attribute of type `have`.
inline bool type_accepts(int wanted, int have)
{
    if (wanted == BLOBMSG_TYPE_UNSPEC)
        return true;
    if (wanted == BLOBMSG_CAST_INT64)
        return have == BLOBMSG_TYPE_INT8 || have == BLOBMSG_TYPE_INT16 ||
               have == BLOBMSG_TYPE_INT32 || have == BLOBMSG_TYPE_INT64;
    return wanted == have;
}

// --- blob_buf internals shared by blob and blobmsg builders ---

// Appends an attribute with `payload` bytes after its header to the open
// container and counts it (with its padding) in that container. The header is
// written and the padding zeroed; the payload is left to the caller. Pointers
// in `keep` that point into the buffer are moved along if it is reallocated.
// Returns nullptr if the buffer cannot grow or the length does not fit.
blob_attr *append_attr(blob_buf *b, unsigned id, size_t payload, bool extended,
                       const void **keep1 = nullptr, const void **keep2 = nullptr);

// Makes `child` (the last attribute appended) the open container and returns
// the cookie that blob_nest_end() takes to close it again.
void *open_container(blob_buf *b, blob_attr *child);

// Sets the open container's length to end at `end` (a padded boundary).
void close_container_at(blob_buf *b, const unsigned char *end);

// First byte after the data written so far.
unsigned char *write_end(const blob_buf *b);

} // namespace ubox
