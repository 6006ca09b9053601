// Helpers shared by the libubox tests.
#pragma once

extern "C" {
#include <libubox/blob.h>
#include <libubox/blobmsg.h>
}

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ubox_test
{

// "00 00 00 1c | 03 ..." -> bytes; anything but hex digits is ignored.
inline std::vector<uint8_t> unhex(const std::string &text)
{
    std::vector<uint8_t> out;
    int hi = -1;
    for (char ch : text) {
        if (!std::isxdigit(static_cast<unsigned char>(ch)))
            continue;
        int v =
            std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline std::vector<uint8_t> bytes_of(const void *p, size_t len)
{
    const auto *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + len);
}

// The root attribute of a blob_buf as it is sent: raw length bytes.
inline std::vector<uint8_t> root_bytes(const blob_buf &b)
{
    const auto *root = static_cast<const blob_attr *>(b.buf);
    return bytes_of(root, blob_raw_len(root));
}

// A zeroed blob_buf that frees itself.
struct BlobBuf {
    blob_buf b{};
    BlobBuf() = default;
    BlobBuf(const BlobBuf &) = delete;
    BlobBuf &operator=(const BlobBuf &) = delete;
    ~BlobBuf() { blob_buf_free(&b); }
    blob_buf *operator&() { return &b; }
    blob_attr *head() const { return b.head; }
};

// Aligned storage for hand-made attribute bytes.
struct RawAttr {
    std::vector<uint32_t> words;
    explicit RawAttr(const std::vector<uint8_t> &bytes) : words((bytes.size() + 3) / 4 + 1, 0)
    {
        std::memcpy(words.data(), bytes.data(), bytes.size());
    }
    blob_attr *attr() { return reinterpret_cast<blob_attr *>(words.data()); }
};

} // namespace ubox_test
