// Decoding of register contents: every type, the four word orders, bits.
#include "decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using namespace regwatch;

// One row of the table: decode_value gets type, order, bit and words, its number must equal
// expected exactly, and format_value must produce text, which also labels a failing row.
struct DecodeCase {
    DataType type;
    WordOrder order;
    // Index of the bit tested for DataType::bit, from 0 to 15 in the rows; every other type passes
    // 0.
    int bit;
    // Raw registers as read: one word for 16-bit types and two for 32-bit ones, matching
    // register_count below.
    std::vector<uint16_t> words;
    double expected;
    const char *text;
};

// Each 32-bit order rebuilds 0x12345678: cdab puts the low word first ({0x5678, 0x1234}), badc
// swaps the bytes within each word (0x3412 is 0x1234), and dcba does both.
TEST(Decode, TypesAndWordOrders)
{
    // 0x12345678 = 305419896; as a float32 0x41AC0000 = 21.5.
    const DecodeCase cases[] = {
        {DataType::boolean, WordOrder::abcd, 0, {0}, 0, "0"},
        {DataType::boolean, WordOrder::abcd, 0, {1}, 1, "1"},
        {DataType::bit, WordOrder::abcd, 0, {0x0001}, 1, "1"},
        {DataType::bit, WordOrder::abcd, 3, {0x0008}, 1, "1"},
        {DataType::bit, WordOrder::abcd, 3, {0xfff7}, 0, "0"},
        {DataType::bit, WordOrder::abcd, 15, {0x8000}, 1, "1"},
        {DataType::u16, WordOrder::abcd, 0, {0}, 0, "0"},
        {DataType::u16, WordOrder::abcd, 0, {65535}, 65535, "65535"},
        {DataType::s16, WordOrder::abcd, 0, {0x7fff}, 32767, "32767"},
        {DataType::s16, WordOrder::abcd, 0, {0x8000}, -32768, "-32768"},
        {DataType::s16, WordOrder::abcd, 0, {0xffff}, -1, "-1"},
        {DataType::u32, WordOrder::abcd, 0, {0x1234, 0x5678}, 305419896, "305419896"},
        {DataType::u32, WordOrder::cdab, 0, {0x5678, 0x1234}, 305419896, "305419896"},
        {DataType::u32, WordOrder::badc, 0, {0x3412, 0x7856}, 305419896, "305419896"},
        {DataType::u32, WordOrder::dcba, 0, {0x7856, 0x3412}, 305419896, "305419896"},
        {DataType::u32, WordOrder::abcd, 0, {0xffff, 0xffff}, 4294967295.0, "4294967295"},
        {DataType::s32, WordOrder::abcd, 0, {0xffff, 0xfffe}, -2, "-2"},
        {DataType::s32, WordOrder::cdab, 0, {0xfffe, 0xffff}, -2, "-2"},
        {DataType::s32, WordOrder::abcd, 0, {0x8000, 0x0000}, -2147483648.0, "-2147483648"},
        {DataType::float32, WordOrder::abcd, 0, {0x41ac, 0x0000}, 21.5, "21.5"},
        {DataType::float32, WordOrder::cdab, 0, {0x0000, 0x41ac}, 21.5, "21.5"},
        {DataType::float32, WordOrder::badc, 0, {0xac41, 0x0000}, 21.5, "21.5"},
        {DataType::float32, WordOrder::dcba, 0, {0x0000, 0xac41}, 21.5, "21.5"},
        {DataType::float32, WordOrder::abcd, 0, {0xc2aa, 0x0000}, -85, "-85"},
        // 0.1f prints with 7 significant digits, not as 0.100000001.
        {DataType::float32, WordOrder::abcd, 0, {0x3dcc, 0xcccd}, 0.1f, "0.1"},
        {DataType::float32, WordOrder::abcd, 0, {0x4e6e, 0x6b28}, 1e9f, "1e+09"},
    };
    for (const DecodeCase &c : cases) {
        const Value value = decode_value(c.type, c.order, c.bit, c.words);
        // Exact equality works because every expected value is exact in a double; the 0.1 row
        // compares against the float 0.1f widened, not the double 0.1.
        EXPECT_EQ(value.number, c.expected) << c.text;
        EXPECT_EQ(format_value(value), c.text);
    }
}

TEST(Decode, FloatSpecialValuesAreKept)
{
    // 0x7fc00000 is a quiet NaN in IEEE 754 single precision, and it must come through decoding as
    // NaN.
    const Value nan =
        decode_value(DataType::float32, WordOrder::abcd, 0, std::vector<uint16_t>{0x7fc0, 0x0000});
    EXPECT_TRUE(std::isnan(nan.number));
    EXPECT_EQ(format_value(nan), "nan");
    // 0xff800000 has the sign bit and every exponent bit set with a zero fraction, so it is
    // negative infinity.
    const Value inf =
        decode_value(DataType::float32, WordOrder::abcd, 0, std::vector<uint16_t>{0xff80, 0x0000});
    EXPECT_EQ(format_value(inf), "-inf");
}

TEST(Decode, RegisterCountsPerType)
{
    // 16-bit types take one register and 32-bit types take two, which is why the u32, s32 and
    // float32 rows above supply two words.
    EXPECT_EQ(register_count(DataType::boolean), 1);
    EXPECT_EQ(register_count(DataType::bit), 1);
    EXPECT_EQ(register_count(DataType::s16), 1);
    EXPECT_EQ(register_count(DataType::u32), 2);
    EXPECT_EQ(register_count(DataType::s32), 2);
    EXPECT_EQ(register_count(DataType::float32), 2);
}

} // namespace
