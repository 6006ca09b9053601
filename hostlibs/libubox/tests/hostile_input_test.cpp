// Mutated and truncated messages through every parser that takes outside
// input. Each buffer is allocated at its exact size, so under ASan any read
// past the end fails the test.
#include "ubox_test_util.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace ubox_test;

namespace
{

// Builds one well-formed message to mutate. It has a string, each integer width, a double, and a
// table that holds a u8 and an array of unnamed values. It ends with an UNSPEC field that has no
// payload. The result is the root attribute's raw bytes, header included.
std::vector<uint8_t> sample_message()
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "name", "value");
    blobmsg_add_u32(&b, "n", 7);
    blobmsg_add_u64(&b, "big", 1ULL << 40);
    blobmsg_add_double(&b, "d", 0.5);
    void *t = blobmsg_open_table(&b, "table");
    blobmsg_add_u8(&b, "flag", 1);
    void *a = blobmsg_open_array(&b, "list");
    blobmsg_add_string(&b, nullptr, "x");
    blobmsg_add_u16(&b, nullptr, 3);
    blobmsg_close_array(&b, a);
    blobmsg_close_table(&b, t);
    blobmsg_add_field(&b, BLOBMSG_TYPE_UNSPEC, "null", nullptr, 0);
    return root_bytes(b.b);
}

// Runs one buffer through the raw-blob parser, both blobmsg parsers, the per-attribute length
// checks and the JSON formatters.
void exercise(const std::vector<uint8_t> &bytes)
{
    // exact-size heap copy: one byte too far is an ASan error
    auto *mem = static_cast<uint8_t *>(malloc(bytes.size() ? bytes.size() : 1));
    if (!bytes.empty())
        memcpy(mem, bytes.data(), bytes.size());
    auto *root = reinterpret_cast<blob_attr *>(mem);

    blob_attr *tb[16];
    // The true buffer length is passed, and tb has exactly the 16 slots the last argument allows.
    blob_parse_untrusted(root, bytes.size(), tb, nullptr, 16);

    // Under 4 bytes there is no room for the root's header word. Only the raw parse runs then,
    // since bytes.size() - 4 would wrap around as a size_t.
    if (bytes.size() >= 4) {
        const blobmsg_policy p[] = {{"name", BLOBMSG_TYPE_STRING},
                                    {"n", BLOBMSG_TYPE_INT32},
                                    {"table", BLOBMSG_TYPE_TABLE},
                                    {"big", BLOBMSG_CAST_INT64},
                                    {"d", BLOBMSG_TYPE_UNSPEC}};
        blob_attr *f[5];
        // mem + 4 skips the root header, so both parsers see the payload with its remaining length
        // as their bound.
        blobmsg_parse(p, 5, f, mem + 4, static_cast<unsigned>(bytes.size() - 4));
        blobmsg_parse_array(p, 5, f, mem + 4, static_cast<unsigned>(bytes.size() - 4));
        blob_attr *pos;
        size_t rem = bytes.size() - 4;
        __blob_for_each_attr(pos, mem + 4, rem)
        {
            // rem is what is left of the buffer at pos. Array checks and JSON formatting run only
            // on attributes whose length check passed.
            if (blobmsg_check_attr_len(pos, false, rem)) {
                blobmsg_check_array_len(pos, BLOBMSG_TYPE_UNSPEC, rem);
                free(blobmsg_format_json_indent(pos, false, 0));
            }
        }
        // The whole root is formatted only when its claimed raw length fits. For example, a
        // 10-byte truncation whose header still claims the full size is skipped.
        if (blob_raw_len(root) <= bytes.size())
            free(blobmsg_format_json(root, true));
    }
    free(mem);
}

} // namespace

TEST(HostileInput, TruncationsOfAValidMessage)
{
    std::vector<uint8_t> msg = sample_message();
    // Every prefix from empty to complete, so each cut point is tried once: mid-header, mid-name
    // and mid-payload.
    for (size_t len = 0; len <= msg.size(); len++)
        exercise(std::vector<uint8_t>(msg.begin(), msg.begin() + static_cast<long>(len)));
}

TEST(HostileInput, RandomByteMutations)
{
    std::vector<uint8_t> msg = sample_message();
    // A fixed seed makes the 20000 mutated inputs the same on every run, so a failure reproduces.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20000; round++) {
        std::vector<uint8_t> m = msg;
        // One to four random positions are overwritten, and the same position may be hit twice.
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; i++)
            m[rng() % m.size()] = static_cast<uint8_t>(rng());
        // One round in four also cuts the message to a random shorter length, which can be zero.
        if (rng() % 4 == 0)
            m.resize(rng() % m.size());
        exercise(m);
    }
}
