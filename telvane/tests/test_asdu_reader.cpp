// Reading monitor-direction ASDUs with the address sizes of IEC 104, the
// names of types and causes, and the two commands of a controlling station.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <telvane/cs104_asdu_reader.h>

#include "octets.h"

namespace
{

using telvane_test::octets;

// One expected information object. The defaulted fields let rows leave out the flags that most
// types never set.
struct Object {
    int address;
    CS104_ValueKind kind;
    int64_t value;
    float float_value;
    CS104_QualityKind quality_kind;
    int quality;
    bool transient = false;
    int sequence_number = 0;
    bool parameter_change = false;
};

// Short aliases for the value and quality kinds used in the expected-object rows.
constexpr auto INT = CS104_VALUE_INTEGER;
constexpr auto NORM = CS104_VALUE_NORMALIZED;
constexpr auto FLT = CS104_VALUE_FLOAT;
constexpr auto POINT = CS104_QUALITY_POINT;
constexpr auto QDS = CS104_QUALITY_QDS;
constexpr auto COUNTER = CS104_QUALITY_COUNTER;
constexpr auto NOQ = CS104_QUALITY_NONE;

// Parses the whole vector as one ASDU.
CS104_ASDUResult parse(CS104_ASDUView &view, const std::vector<uint8_t> &asdu)
{
    return CS104_ASDUView_parse(&view, asdu.data(), static_cast<int>(asdu.size()));
}

} // namespace

// Each row is one ASDU. Its header is the type, a count octet whose top bit marks sequence form,
// the cause, the originator and a two-octet common address. Objects follow with three-octet
// addresses, low octet first. Single points keep the quality bits 0xf0 and drop reserved bits 1 to
// 3, so 0x0e reads as 0. A double point 0x83 is value 3 with quality 0x80.
TEST(AsduReader, ReadsEveryTypeWithItsValueAndQuality)
{
    struct Case {
        const char *name;
        const char *hex;
        int type_id, cause, count;
        bool sequence;
        std::vector<Object> objects;
    };
    // Step positions are 7-bit signed with a transient flag above: 0x40 is -64, 0x3f is 63 and
    // 0x85 is transient 5. Bitstrings and floats are little-endian: 01 00 00 80 is 0x80000001, and
    // 00 00 ac 41 is 0x41ac0000 = 21.5. The counter octet e5 splits into flags 0xe0 and sequence
    // 5. 0x82 is cause 2 with the parameter-change bit. 83 is sequence form with 3 objects at
    // 1000, 1001 and 1002.
    const Case cases[] = {
        {"single points, quality bits",
         "01 02 03 00 01 00  64 00 00 01  65 00 00 f0",
         1,
         3,
         2,
         false,
         {{100, INT, 1, 0, POINT, 0}, {101, INT, 0, 0, POINT, 0xf0}}},
        {"single point ignores its reserved bits",
         "01 01 03 00 01 00  64 00 00 0e",
         1,
         3,
         1,
         false,
         {{100, INT, 0, 0, POINT, 0}}},
        {"double points",
         "03 02 14 00 01 00  c8 00 00 02  c9 00 00 83",
         3,
         20,
         2,
         false,
         {{200, INT, 2, 0, POINT, 0}, {201, INT, 3, 0, POINT, 0x80}}},
        {"step positions: both ends, transient, overflow",
         "05 03 03 00 01 00  01 00 00 40 00  02 00 00 3f 00  03 00 00 85 01",
         5,
         3,
         3,
         false,
         {{1, INT, -64, 0, QDS, 0}, {2, INT, 63, 0, QDS, 0}, {3, INT, 5, 0, QDS, 0x01, true}}},
        {"bitstring of 32 bits",
         "07 01 03 00 01 00  0a 00 00  ff ff ff ff 00",
         7,
         3,
         1,
         false,
         {{10, INT, 4294967295LL, 0, QDS, 0}}},
        {"bitstring, bit 0 in the first octet",
         "07 01 03 00 01 00  0a 00 00  01 00 00 80 00",
         7,
         3,
         1,
         false,
         {{10, INT, 0x80000001LL, 0, QDS, 0}}},
        {"normalized, most negative, invalid",
         "09 01 14 00 01 00  0b 00 00  00 80 80",
         9,
         20,
         1,
         false,
         {{11, NORM, -32768, 0, QDS, 0x80}}},
        {"scaled, largest",
         "0b 01 03 00 01 00  0c 00 00  ff 7f 00",
         11,
         3,
         1,
         false,
         {{12, INT, 32767, 0, QDS, 0}}},
        {"short float, blocked",
         "0d 01 03 00 01 00  0d 00 00  00 00 ac 41 10",
         13,
         3,
         1,
         false,
         {{13, FLT, 0, 21.5f, QDS, 0x10}}},
        {"integrated totals with every flag",
         "0f 01 25 00 01 00  0e 00 00  ff ff ff ff e5",
         15,
         37,
         1,
         false,
         {{14, INT, -1, 0, COUNTER, 0xe0, false, 5}}},
        {"normalized without quality",
         "15 01 03 00 01 00  0f 00 00  ff 3f",
         21,
         3,
         1,
         false,
         {{15, NORM, 16383, 0, NOQ, 0}}},
        {"end of initialisation after a parameter change",
         "46 01 04 00 01 00  00 00 00  82",
         70,
         4,
         1,
         false,
         {{0, INT, 2, 0, NOQ, 0, false, 0, true}}},
        {"sequence form",
         "01 83 14 00 01 00  e8 03 00  01 00 11",
         1,
         20,
         3,
         true,
         {{1000, INT, 1, 0, POINT, 0},
          {1001, INT, 0, 0, POINT, 0},
          {1002, INT, 1, 0, POINT, 0x10}}},
        {"largest address",
         "01 01 03 00 01 00  ff ff ff 01",
         1,
         3,
         1,
         false,
         {{16777215, INT, 1, 0, POINT, 0}}},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> asdu = octets(c.hex);
        CS104_ASDUView view;
        ASSERT_EQ(parse(view, asdu), CS104_ASDU_OK) << c.name;
        EXPECT_EQ(view.typeId, c.type_id) << c.name;
        EXPECT_EQ(view.cause, c.cause) << c.name;
        EXPECT_EQ(view.count, c.count) << c.name;
        EXPECT_EQ(view.sequence, c.sequence) << c.name;
        // The row must list exactly as many objects as the count octet gives.
        ASSERT_EQ(c.objects.size(), static_cast<std::size_t>(c.count)) << c.name;
        for (int i = 0; i < c.count; i++) {
            const Object &want = c.objects[static_cast<std::size_t>(i)];
            CS104_InformationObject got;
            ASSERT_TRUE(CS104_ASDUView_getObject(&view, i, &got)) << c.name;
            EXPECT_EQ(got.address, want.address) << c.name << " #" << i;
            EXPECT_EQ(got.valueKind, want.kind) << c.name << " #" << i;
            // Float values are compared in floatValue; every other kind is checked through value.
            if (want.kind == FLT) {
                EXPECT_EQ(got.floatValue, want.float_value) << c.name << " #" << i;
            } else {
                EXPECT_EQ(got.value, want.value) << c.name << " #" << i;
            }
            EXPECT_EQ(got.qualityKind, want.quality_kind) << c.name << " #" << i;
            EXPECT_EQ(got.quality, want.quality) << c.name << " #" << i;
            EXPECT_EQ(got.transient, want.transient) << c.name << " #" << i;
            EXPECT_EQ(got.sequenceNumber, want.sequence_number) << c.name << " #" << i;
            EXPECT_EQ(got.parameterChange, want.parameter_change) << c.name << " #" << i;
            // None of these types carries a time tag.
            EXPECT_FALSE(got.hasTime) << c.name;
        }
        CS104_InformationObject beyond;
        // An index past the last object or below zero is refused.
        EXPECT_FALSE(CS104_ASDUView_getObject(&view, c.count, &beyond)) << c.name;
        EXPECT_FALSE(CS104_ASDUView_getObject(&view, -1, &beyond)) << c.name;
    }
}

TEST(AsduReader, TimeTaggedTypesCarryTheirCp56Time2a)
{
    // 2026-12-17 09:48:37.123: milliseconds 37123, minute 48, hour 9, day 17, month 12, year 26.
    const char *time = "03 91 30 09 11 0c 1a";
    struct Case {
        const char *name;
        std::string hex;
        CS104_ValueKind kind;
        int64_t value;
        float float_value;
    };
    // Each value sits between the address d0 07 00 (0x07d0 = 2000) and the time. 9c ff is -100,
    // and 00 00 50 c0 is the float 0xc0500000 = -3.25. The integrated total ends with its sequence
    // octet 01.
    const Case cases[] = {
        {"M_SP_TB_1", std::string("1e 01 03 00 01 00  d0 07 00  01 ") + time, INT, 1, 0},
        {"M_DP_TB_1", std::string("1f 01 03 00 01 00  d0 07 00  02 ") + time, INT, 2, 0},
        {"M_ST_TB_1", std::string("20 01 03 00 01 00  d0 07 00  07 00 ") + time, INT, 7, 0},
        {"M_BO_TB_1", std::string("21 01 03 00 01 00  d0 07 00  02 00 00 00 00 ") + time, INT, 2,
         0},
        {"M_ME_TD_1", std::string("22 01 03 00 01 00  d0 07 00  00 40 00 ") + time, NORM, 16384, 0},
        {"M_ME_TE_1", std::string("23 01 03 00 01 00  d0 07 00  9c ff 00 ") + time, INT, -100, 0},
        {"M_ME_TF_1", std::string("24 01 03 00 01 00  d0 07 00  00 00 50 c0 00 ") + time, FLT, 0,
         -3.25f},
        {"M_IT_TB_1", std::string("25 01 03 00 01 00  d0 07 00  10 00 00 00 01 ") + time, INT, 16,
         0},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> asdu = octets(c.hex);
        CS104_ASDUView view;
        ASSERT_EQ(parse(view, asdu), CS104_ASDU_OK) << c.name;
        // The row name doubles as the expected type name.
        EXPECT_STREQ(CS104_TypeId_getName(view.typeId), c.name);
        CS104_InformationObject object;
        ASSERT_TRUE(CS104_ASDUView_getObject(&view, 0, &object)) << c.name;
        EXPECT_EQ(object.address, 2000) << c.name;
        if (c.kind == FLT) {
            EXPECT_EQ(object.floatValue, c.float_value) << c.name;
        } else {
            EXPECT_EQ(object.value, c.value) << c.name;
        }
        ASSERT_TRUE(object.hasTime) << c.name;
        // The seven octets are kept as received: 03 91 is 0x9103 = 37123 ms, low octet first, then
        // 0x30 for the minute, 09 for the hour, 0x11 for the day, 0c for the month and 0x1a for
        // the year.
        EXPECT_EQ(std::vector<uint8_t>(object.time.encodedValue, object.time.encodedValue + 7),
                  octets(time))
            << c.name;
        // Both the raw octets and their conversion to a millisecond timestamp are checked.
        EXPECT_EQ(CP56Time2a_toMsTimestamp(&object.time), 1797500917123ULL) << c.name;
    }
}

TEST(AsduReader, PackedPointsAndProtectionEvents)
{
    // 2026-12-17 09:48:37.123 as above.
    const std::string time = " 03 91 30 09 11 0c 1a";
    struct Case {
        const char *name;
        std::string hex;
        int type_id;
        std::vector<Object> objects;
        std::vector<int> change_detection; // per object; M_PS_NA_1 only
        std::vector<int> elapsed_ms;       // per object; -1: none
    };
    constexpr auto PROT = CS104_QUALITY_PROTECTION;
    // Packed single points give 16 status bits and 16 change bits, each low octet first, so 05 80
    // is 0x8005 and 03 00 is 0x0003, followed by QDS. A protection event keeps value bits 0 and 1
    // and quality 0xf8, so ff reads as 3 with 0xf8, and e8 03 is 1000 ms elapsed. Start events
    // keep six flag bits, so ff reads as 0x3f. Their QDP drops bits 0 to 2, so 0f reads as 0x08.
    const Case cases[] = {
        {"packed single points: status, changes, QDS",
         "14 02 03 00 01 00  64 00 00  05 80 03 00 10  65 00 00  ff ff 00 00 81",
         20,
         {{100, INT, 0x8005, 0, QDS, 0x10}, {101, INT, 0xffff, 0, QDS, 0x81}},
         {0x0003, 0},
         {-1, -1}},
        {"packed single points, sequence form",
         "14 82 14 00 01 00  e8 03 00  01 00 00 80 00  00 01 01 00 40",
         20,
         {{1000, INT, 1, 0, QDS, 0}, {1001, INT, 0x0100, 0, QDS, 0x40}},
         {0x8000, 1},
         {-1, -1}},
        {"protection event: state on, elapsed time",
         "26 01 03 00 01 00  c8 00 00  02 e8 03" + time,
         38,
         {{200, INT, 2, 0, PROT, 0}},
         {0},
         {1000}},
        {"protection event: every quality bit, reserved bit ignored",
         "26 01 03 00 01 00  c8 00 00  ff ff ff" + time,
         38,
         {{200, INT, 3, 0, PROT, 0xf8}},
         {0},
         {65535}},
        {"start events: every flag, reserved bits ignored, QDP",
         "27 01 03 00 01 00  c9 00 00  ff 0f 64 00" + time,
         39,
         {{201, INT, 0x3f, 0, PROT, 0x08}},
         {0},
         {100}},
        {"start events: general and L2",
         "27 01 03 00 01 00  c9 00 00  05 80 00 00" + time,
         39,
         {{201, INT, CS104_START_GENERAL | CS104_START_L2, 0, PROT, 0x80}},
         {0},
         {0}},
        {"output circuit: general and L3, reserved bits ignored",
         "28 01 03 00 01 00  ca 00 00  f9 10 2c 01" + time,
         40,
         {{202, INT, CS104_OUTPUT_GENERAL | CS104_OUTPUT_L3, 0, PROT, 0x10}},
         {0},
         {300}},
        {"two protection events, sequence form",
         "26 82 03 00 01 00  c8 00 00  01 00 00" + time + " 0a 01 00" + time,
         38,
         {{200, INT, 1, 0, PROT, 0}, {201, INT, 2, 0, PROT, 0x08}},
         {0, 0},
         {0, 1}},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> asdu = octets(c.hex);
        CS104_ASDUView view;
        ASSERT_EQ(parse(view, asdu), CS104_ASDU_OK) << c.name;
        EXPECT_EQ(view.typeId, c.type_id) << c.name;
        // ASSERT on the count guards the per-object indexing of the expected tables.
        ASSERT_EQ(static_cast<std::size_t>(view.count), c.objects.size()) << c.name;
        for (int i = 0; i < view.count; i++) {
            const auto at = static_cast<std::size_t>(i);
            const Object &want = c.objects[at];
            CS104_InformationObject got;
            ASSERT_TRUE(CS104_ASDUView_getObject(&view, i, &got)) << c.name;
            EXPECT_EQ(got.address, want.address) << c.name << " #" << i;
            EXPECT_EQ(got.valueKind, INT) << c.name << " #" << i;
            EXPECT_EQ(got.value, want.value) << c.name << " #" << i;
            EXPECT_EQ(got.qualityKind, want.quality_kind) << c.name << " #" << i;
            EXPECT_EQ(got.quality, want.quality) << c.name << " #" << i;
            // Change detection stays 0 for every type but M_PS_NA_1.
            EXPECT_EQ(got.changeDetection, c.change_detection[at]) << c.name << " #" << i;
            // An expected elapsed time of -1 means the object must report none.
            EXPECT_EQ(got.hasElapsedTime, c.elapsed_ms[at] >= 0) << c.name << " #" << i;
            if (got.hasElapsedTime) {
                EXPECT_EQ(CP16Time2a_getEplapsedTimeInMs(&got.elapsedTime), c.elapsed_ms[at])
                    << c.name << " #" << i;
            }
            // The protection types carry a CP56Time2a, the packed points none.
            EXPECT_EQ(got.hasTime, c.type_id != M_PS_NA_1) << c.name;
            // Every protection row uses the same time octets, so one timestamp serves them all.
            if (got.hasTime) {
                EXPECT_EQ(CP56Time2a_toMsTimestamp(&got.time), 1797500917123ULL) << c.name;
            }
        }
    }
}

TEST(AsduReader, HeaderFlagsAndAddresses)
{
    // c3 is cause 3 with bit 0x40 (negative) and bit 0x80 (test). 07 is the originator, and ff ff
    // is the common address 65535.
    const std::vector<uint8_t> asdu = octets("01 01 c3 07 ff ff  01 00 00 01");
    CS104_ASDUView view;
    ASSERT_EQ(parse(view, asdu), CS104_ASDU_OK);
    EXPECT_EQ(view.cause, 3);
    EXPECT_TRUE(view.negative);
    EXPECT_TRUE(view.test);
    EXPECT_EQ(view.originator, 7);
    EXPECT_EQ(view.commonAddress, 65535);
}

// A type the reader does not decode is UNKNOWN_TYPE even when objects are present. MALFORMED means
// the octets do not fit the header's count and type.
TEST(AsduReader, UnknownAndMalformedAsdusAreToldApart)
{
    struct Case {
        const char *name;
        const char *hex;
        CS104_ASDUResult result;
        int type_id;
    };
    // 0x7f declares 127 floats where only one is present. A sequence needs just one address, so
    // two addresses leave extra octets. A sequence starting at 16777215 would need address
    // 16777216 for its second object.
    const Case cases[] = {
        {"type with a CP24Time2a tag", "02 01 03 00 01 00  01 00 00 01 00 00 00",
         CS104_ASDU_UNKNOWN_TYPE, 2},
        {"private type", "88 01 03 00 01 00  01 00 00 01", CS104_ASDU_UNKNOWN_TYPE, 136},
        {"unknown type without objects", "ff 00 03 00 01 00", CS104_ASDU_UNKNOWN_TYPE, 255},
        {"empty", "", CS104_ASDU_MALFORMED, 0},
        {"header cut", "01 01 03 00 01", CS104_ASDU_MALFORMED, 0},
        {"no objects", "01 00 03 00 01 00", CS104_ASDU_MALFORMED, 1},
        {"one octet short", "01 02 03 00 01 00  64 00 00 01  65 00 00", CS104_ASDU_MALFORMED, 1},
        {"one octet over", "01 01 03 00 01 00  64 00 00 01 00", CS104_ASDU_MALFORMED, 1},
        {"count larger than the objects", "0d 7f 03 00 01 00  0d 00 00  00 00 ac 41 10",
         CS104_ASDU_MALFORMED, 13},
        {"sequence too short", "01 83 03 00 01 00  e8 03 00  01 00", CS104_ASDU_MALFORMED, 1},
        {"sequence sized as separate objects", "01 82 03 00 01 00  64 00 00 01  65 00 00 01",
         CS104_ASDU_MALFORMED, 1},
        {"sequence past the largest address", "01 82 03 00 01 00  ff ff ff 01 01",
         CS104_ASDU_MALFORMED, 1},
        {"protection event with a CP24Time2a tag", "11 01 03 00 01 00  01 00 00  01 00 00 00 00 00",
         CS104_ASDU_UNKNOWN_TYPE, 17},
        {"packed single points without QDS", "14 01 03 00 01 00  01 00 00  01 00 00 00",
         CS104_ASDU_MALFORMED, 20},
        {"protection event without its time tag", "26 01 03 00 01 00  01 00 00  01 00 00",
         CS104_ASDU_MALFORMED, 38},
        {"start events one octet short",
         "27 01 03 00 01 00  01 00 00  01 00 00 00  00 00 00 00 01 01", CS104_ASDU_MALFORMED, 39},
        {"output circuit one octet over",
         "28 01 03 00 01 00  01 00 00  01 00 00 00  00 00 00 00 01 01 1a 00", CS104_ASDU_MALFORMED,
         40},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> asdu = octets(c.hex);
        CS104_ASDUView view;
        EXPECT_EQ(parse(view, asdu), c.result) << c.name;
        // typeId is filled only when the six-octet header is whole, so the empty and cut rows
        // expect 0.
        EXPECT_EQ(view.typeId, c.type_id) << c.name;
        CS104_InformationObject object;
        // No object can be read after a failed parse.
        EXPECT_FALSE(CS104_ASDUView_getObject(&view, 0, &object)) << c.name;
    }
    // The header of an unknown type is read whole: it is counted by station.
    const std::vector<uint8_t> unknown = octets("88 01 14 05 02 01  01 00 00 01");
    CS104_ASDUView view;
    ASSERT_EQ(parse(view, unknown), CS104_ASDU_UNKNOWN_TYPE);
    EXPECT_EQ(view.cause, 20);
    EXPECT_EQ(view.originator, 5);
    EXPECT_EQ(view.commonAddress, 258);
}

TEST(AsduReader, CommandsOfTheControllingStation)
{
    uint8_t buffer[16];
    // Ten octets: type 0x64 = 100, count 1, cause 6, originator 3, common address 0x1234 low octet
    // first, a zero object address and the qualifier 0x14 = 20.
    ASSERT_EQ(
        CS104_ASDU_writeInterrogation(buffer, CS104_COT_ACTIVATION, 3, 0x1234, CS104_QOI_STATION),
        10);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), octets("64 01 06 03 34 12 00 00 00 14"));

    struct sCP56Time2a time;
    const std::vector<uint8_t> time_octets = octets("03 91 30 09 11 0c 1a");
    std::copy(time_octets.begin(), time_octets.end(), time.encodedValue);
    // Sixteen octets: the six-octet header with type 0x67 = 103, a zero object address and the
    // seven time octets copied unchanged.
    ASSERT_EQ(CS104_ASDU_writeClockSync(buffer, 0, 1, &time), 16);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16),
              octets("67 01 06 00 01 00 00 00 00 03 91 30 09 11 0c 1a"));

    // Their confirmations read back.
    // A view points into the octets: they must outlive it.
    const std::vector<uint8_t> confirmation = octets("64 01 47 00 01 00 00 00 00 14");
    // The clock-sync frame just written is parsed back from this copy.
    const std::vector<uint8_t> sync(buffer, buffer + 16);
    CS104_ASDUView view;
    ASSERT_EQ(parse(view, confirmation), CS104_ASDU_OK);
    EXPECT_EQ(view.cause, CS104_COT_ACTIVATION_CON);
    EXPECT_TRUE(view.negative);
    CS104_InformationObject object;
    ASSERT_TRUE(CS104_ASDUView_getObject(&view, 0, &object));
    EXPECT_EQ(object.qualifier, 20);
    // An interrogation object carries a qualifier and no value.
    EXPECT_EQ(object.valueKind, CS104_VALUE_NONE);
    ASSERT_EQ(parse(view, sync), CS104_ASDU_OK);
    ASSERT_TRUE(CS104_ASDUView_getObject(&view, 0, &object));
    EXPECT_TRUE(object.hasTime);
    EXPECT_EQ(CP56Time2a_getMinute(&object.time), 48);
}

TEST(AsduReader, NamesOfTypesAndCauses)
{
    struct TypeCase {
        int number;
        const char *name;
    };
    // Numbers the reader does not decode, such as 2 and 17 above, and numbers outside a type
    // octet, such as 256, have no name.
    const TypeCase types[] = {
        {1, "M_SP_NA_1"},   {20, "M_PS_NA_1"},  {31, "M_DP_TB_1"}, {36, "M_ME_TF_1"},
        {38, "M_EP_TD_1"},  {39, "M_EP_TE_1"},  {40, "M_EP_TF_1"}, {70, "M_EI_NA_1"},
        {100, "C_IC_NA_1"}, {103, "C_CS_NA_1"}, {0, nullptr},      {2, nullptr},
        {17, nullptr},      {41, nullptr},      {45, nullptr},     {256, nullptr}};
    for (const TypeCase &c : types) {
        const char *name = CS104_TypeId_getName(c.number);
        if (c.name) {
            EXPECT_STREQ(name, c.name) << c.number;
        } else {
            EXPECT_EQ(name, nullptr) << c.number;
        }
    }
    struct CauseCase {
        int number;
        const char *name;
    };
    // The cause is the low six bits of its octet, so 64 and -1 fall outside the range. 14, 42 and
    // 63 are inside it but have no name.
    const CauseCase causes[] = {{1, "PERIODIC"},
                                {3, "SPONTANEOUS"},
                                {7, "ACTIVATION_CON"},
                                {10, "ACTIVATION_TERMINATION"},
                                {20, "INTERROGATED_BY_STATION"},
                                {36, "INTERROGATED_BY_GROUP_16"},
                                {41, "REQUESTED_BY_GROUP_4_COUNTER"},
                                {47, "UNKNOWN_INFORMATION_OBJECT_ADDRESS"},
                                {0, nullptr},
                                {14, nullptr},
                                {42, nullptr},
                                {63, nullptr},
                                {64, nullptr},
                                {-1, nullptr}};
    for (const CauseCase &c : causes) {
        const char *name = CS104_Cause_getName(c.number);
        if (c.name) {
            EXPECT_STREQ(name, c.name) << c.number;
        } else {
            EXPECT_EQ(name, nullptr) << c.number;
        }
    }
}
