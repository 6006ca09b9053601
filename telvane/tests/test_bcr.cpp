// Binary counter reading: octet vectors and field isolation.
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include <telvane/cs101_bcr.h>

using Octets = std::array<uint8_t, 5>;

// Copies the five encoded octets into a std::array, so that gtest can compare a whole reading with
// one EXPECT_EQ and print all five octets when they differ.
static Octets octetsOf(const sBinaryCounterReading &r)
{
    Octets o;
    for (int i = 0; i < 5; i++)
        o[i] = r.encodedValue[i];
    return o;
}

// One row of arguments to BinaryCounterReading_create, with the five octets the reading must hold
// afterwards.
struct CreateCase {
    int32_t value;
    int seq;
    bool carry, adjusted, invalid;
    Octets expected;
};

TEST(BinaryCounterReading, CreateWritesEveryBitFromAnyStartingContent)
{
    // Octets 0 to 3 hold the value little-endian, and octet 4 holds the sequence number in its low
    // five bits with carry 0x20, adjusted 0x40 and invalid 0x80. For the first row that gives 0x80
    // | 0x20 | 3 = 0xA3. In the last row sequence 33 keeps only 33 & 0x1F = 1, so octet 4 is 0xE0
    // | 1 = 0xE1.
    const CreateCase cases[] = {
        {-1, 3, true, false, true, {0xFF, 0xFF, 0xFF, 0xFF, 0xA3}},
        {0x12345678, 0, false, false, false, {0x78, 0x56, 0x34, 0x12, 0x00}},
        {INT32_MIN, 31, false, true, false, {0x00, 0x00, 0x00, 0x80, 0x5F}},
        {INT32_MAX, 33, true, true, true, {0xFF, 0xFF, 0xFF, 0x7F, 0xE1}},
    };
    for (const auto &c : cases) {
        // Each case starts once from all-clear and once from all-set octets, so a create that only
        // ORs bits in, or only masks them out, fails one of the two runs.
        for (uint8_t fill : {0x00, 0xFF}) {
            sBinaryCounterReading r;
            for (auto &o : r.encodedValue)
                o = fill;
            EXPECT_EQ(
                BinaryCounterReading_create(&r, c.value, c.seq, c.carry, c.adjusted, c.invalid),
                &r);
            EXPECT_EQ(octetsOf(r), c.expected) << "value " << c.value << " fill " << int(fill);
            EXPECT_EQ(BinaryCounterReading_getValue(&r), c.value);
            // The getter must return only the stored five bits, so a sequence of 33 reads back as
            // 1.
            EXPECT_EQ(BinaryCounterReading_getSequenceNumber(&r), c.seq & 0x1F);
            EXPECT_EQ(BinaryCounterReading_hasCarry(&r), c.carry);
            EXPECT_EQ(BinaryCounterReading_isAdjusted(&r), c.adjusted);
            EXPECT_EQ(BinaryCounterReading_isInvalid(&r), c.invalid);
        }
    }

    // With nullptr, create allocates the reading itself, and the result is released with
    // BinaryCounterReading_destroy.
    BinaryCounterReading heap = BinaryCounterReading_create(nullptr, -1, 3, true, false, true);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(octetsOf(*heap), (Octets{0xFF, 0xFF, 0xFF, 0xFF, 0xA3}));
    BinaryCounterReading_destroy(heap);
}

TEST(BinaryCounterReading, SettersTouchOnlyTheirField)
{
    struct Case {
        const char *name;
        void (*apply)(BinaryCounterReading);
        Octets from, expected;
    };
    // Each start pattern sets the bits next to the field, so a setter that spills over shows. For
    // example, carry off on 0xFF clears only bit 5 and leaves 0xDF, and setValue(0) on all-0xFF
    // leaves octet 4 at 0xFF.
    const Case cases[] = {
        {"setValue keeps octet 4",
         [](BinaryCounterReading r) { BinaryCounterReading_setValue(r, 0); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x00, 0x00, 0x00, 0x00, 0xFF}},
        {"sequence 33 stores 1, flags kept",
         [](BinaryCounterReading r) { BinaryCounterReading_setSequenceNumber(r, 33); },
         {0x11, 0x22, 0x33, 0x44, 0xFF},
         {0x11, 0x22, 0x33, 0x44, 0xE1}},
        {"carry on",
         [](BinaryCounterReading r) { BinaryCounterReading_setCarry(r, true); },
         {0, 0, 0, 0, 0x00},
         {0, 0, 0, 0, 0x20}},
        {"carry off",
         [](BinaryCounterReading r) { BinaryCounterReading_setCarry(r, false); },
         {0, 0, 0, 0, 0xFF},
         {0, 0, 0, 0, 0xDF}},
        {"adjusted on",
         [](BinaryCounterReading r) { BinaryCounterReading_setAdjusted(r, true); },
         {0, 0, 0, 0, 0x00},
         {0, 0, 0, 0, 0x40}},
        {"adjusted off",
         [](BinaryCounterReading r) { BinaryCounterReading_setAdjusted(r, false); },
         {0, 0, 0, 0, 0xFF},
         {0, 0, 0, 0, 0xBF}},
        {"invalid on",
         [](BinaryCounterReading r) { BinaryCounterReading_setInvalid(r, true); },
         {0, 0, 0, 0, 0x00},
         {0, 0, 0, 0, 0x80}},
        {"invalid off",
         [](BinaryCounterReading r) { BinaryCounterReading_setInvalid(r, false); },
         {0, 0, 0, 0, 0xFF},
         {0, 0, 0, 0, 0x7F}},
    };
    for (const auto &c : cases) {
        sBinaryCounterReading r;
        for (int i = 0; i < 5; i++)
            r.encodedValue[i] = c.from[i];
        // The address of the stack struct is passed as a BinaryCounterReading, the same handle
        // type that create returns.
        c.apply(&r);
        EXPECT_EQ(octetsOf(r), c.expected) << c.name;
    }
}

TEST(BinaryCounterReading, ReadsFromAnUnalignedPlaceInAMessage)
{
    // Octet 0 is leading junk, and octets 1 to 5 form a reading: value octets 00 00 00 80 give
    // INT32_MIN, and status 0x05 gives sequence 5 with no flags. Reading through message + 1 shows
    // that the getters work at an odd address inside a received message.
    uint8_t message[8] = {0xAA, 0x00, 0x00, 0x00, 0x80, 0x05, 0xBB, 0xCC};
    auto r = reinterpret_cast<BinaryCounterReading>(message + 1);
    EXPECT_EQ(BinaryCounterReading_getValue(r), INT32_MIN);
    EXPECT_EQ(BinaryCounterReading_getSequenceNumber(r), 5);
    EXPECT_FALSE(BinaryCounterReading_isInvalid(r));
}
