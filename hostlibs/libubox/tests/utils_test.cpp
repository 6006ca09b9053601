// utils.h: byte order (run time and constant forms), bit sets and calloc_a.
extern "C" {
#include <libubox/utils.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

TEST(Utils, ByteOrderMatchesTheWire)
{
    const uint8_t wire[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    uint16_t w16;
    uint32_t w32;
    uint64_t w64;
    // The wire bytes are copied into native integers, so each beN_to_cpu conversion must yield
    // 0x0102… on both little- and big-endian hosts.
    memcpy(&w16, wire, 2);
    memcpy(&w32, wire, 4);
    memcpy(&w64, wire, 8);
    EXPECT_EQ(be16_to_cpu(w16), 0x0102);
    EXPECT_EQ(be32_to_cpu(w32), 0x01020304u);
    EXPECT_EQ(be64_to_cpu(w64), 0x0102030405060708ULL);
    // The round trips show that the cpu_to_* and *_to_cpu forms undo each other.
    EXPECT_EQ(cpu_to_be32(be32_to_cpu(w32)), w32);
    EXPECT_EQ(le16_to_cpu(cpu_to_le16(0xbeef)), 0xbeef);

    // The constant forms work in static_assert, so they are evaluated at compile time.
    static_assert(__constant_swap16(0x1234) == 0x3412);
    static_assert(__constant_swap32(0x12345678u) == 0x78563412u);
    static_assert(__constant_swap64(0x0102030405060708ULL) == 0x0807060504030201ULL);
}

TEST(Utils, BitfieldAcrossWords)
{
    // 130 bits need 3 longs on 64-bit targets and 5 on 32-bit. Bits 63 and 64 lie on either side
    // of the first word boundary on 64-bit targets, and 129 is the last bit.
    unsigned long bits[BITFIELD_SIZE(130)] = {};
    EXPECT_EQ(sizeof(bits) / sizeof(bits[0]), (130 + BITS_PER_LONG - 1) / BITS_PER_LONG);
    for (int bit : {0, 63, 64, 129})
        bitfield_set(bits, bit);
    for (int bit = 0; bit < 130; bit++)
        EXPECT_EQ(bitfield_test(bits, bit), bit == 0 || bit == 63 || bit == 64 || bit == 129)
            << bit;
    bitfield_clear(bits, 64);
    EXPECT_FALSE(bitfield_test(bits, 64));
    EXPECT_TRUE(bitfield_test(bits, 63));
}

TEST(Utils, CallocACarvesAlignedZeroedPieces)
{
    char *name = nullptr;
    uint64_t *table = nullptr;
    // calloc_a takes the head size, then pairs of a pointer and a size. It returns the head, with
    // each piece placed after it in the same block.
    auto *head = static_cast<char *>(calloc_a(3, &name, size_t{5}, &table, 4 * sizeof(uint64_t)));
    ASSERT_NE(head, nullptr);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_GE(name, head + 3);
    EXPECT_GE(reinterpret_cast<char *>(table), name + 5);
    // Each piece starts at pointer alignment, and the table's bytes read as zero.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(name) % sizeof(void *), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % sizeof(void *), 0u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(table[i], 0u);
    strcpy(name, "abcd"); // the pieces do not overlap
    table[3] = 7;
    EXPECT_STREQ(name, "abcd");
    // Only head is freed, because the pieces live inside its block.
    free(head);

    // With no pairs, it is a plain zeroed allocation of the head size.
    void *only = calloc_a(16);
    ASSERT_NE(only, nullptr);
    free(only);
}
