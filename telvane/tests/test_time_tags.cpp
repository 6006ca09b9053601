// Time tags: octet layouts and masks of every setter, getFromBuffer bounds,
// and the timestamp conversions against an independent UTC computation.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <telvane/cpXXtime2a.h>
#include <telvane/lib_memory.h>

namespace
{

using Octets = std::array<uint8_t, 7>;

// Independent UTC: count days year by year and month by month.
bool isLeap(int64_t y)
{
    // Gregorian rule: every fourth year is a leap year, except centuries, which are leap years
    // only when divisible by 400, so 2000 is a leap year and 2100 is not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Month m runs from 1 to 12 and indexes the table at m - 1; February of a leap year gives 29.
int daysInMonth(int64_t y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the given date: whole years, then whole months of year y, then d - 1;
// for 2000-01-01 that is 30 x 365 plus 7 leap days (1972 to 1996) = 10957.
int64_t daysSinceEpoch(int64_t y, int m, int d)
{
    int64_t days = 0;
    for (int64_t yy = 1970; yy < y; yy++)
        days += isLeap(yy) ? 366 : 365;
    for (int mm = 1; mm < m; mm++)
        days += daysInMonth(y, mm);
    return days + d - 1;
}

// Builds the millisecond timestamp from the day count with no library date routine, so the
// library's conversions are checked against separate arithmetic; utcMs(2000, 1, 1) = 10957 x
// 86400000 = 946684800000.
uint64_t utcMs(int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return static_cast<uint64_t>(((daysSinceEpoch(y, mo, d) * 24 + h) * 60 + mi) * 60 + s) * 1000u +
           static_cast<uint64_t>(ms);
}

// Copies the seven encoded octets into an array so that whole tags compare with one EXPECT_EQ.
Octets octets(const sCP56Time2a &t)
{
    Octets o;
    std::memcpy(o.data(), t.encodedValue, 7);
    return o;
}

// Writes raw octets without masking: the millisecond field goes low octet first, so tagOf(59999,
// ...) puts 0x5F, 0xEA first, and values such as 0xFF also set the flag, day-of-week and reserved
// bits.
sCP56Time2a tagOf(int msField, int minute, int hour, int day, int month, int year)
{
    sCP56Time2a t{};
    t.encodedValue[0] = static_cast<uint8_t>(msField & 0xFF);
    t.encodedValue[1] = static_cast<uint8_t>(msField >> 8);
    t.encodedValue[2] = static_cast<uint8_t>(minute);
    t.encodedValue[3] = static_cast<uint8_t>(hour);
    t.encodedValue[4] = static_cast<uint8_t>(day);
    t.encodedValue[5] = static_cast<uint8_t>(month);
    t.encodedValue[6] = static_cast<uint8_t>(year);
    return t;
}

// One setter applied to a seven-octet buffer through the handle type it
// belongs to; the shorter types must not touch the octets behind them.
struct SetterCase {
    // Label printed with a failing comparison.
    std::string name;
    // Receives the start of the seven-octet buffer and calls one or more setters through it.
    std::function<void(uint8_t *)> apply;
    // Contents before the call.
    Octets from;
    // What all seven octets must hold afterwards, including those past the handle type's width.
    Octets expected;
};

// Starting patterns: with every bit clear a case shows exactly the bits a setter writes; with
// every bit set it shows the bits the setter clears.
#define ZERO                                                                                       \
    Octets                                                                                         \
    {                                                                                              \
        0, 0, 0, 0, 0, 0, 0                                                                        \
    }
#define ONES                                                                                       \
    Octets                                                                                         \
    {                                                                                              \
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF                                                   \
    }

// Reinterprets raw octets as a time-tag handle, so setters and getters work on a buffer whose
// neighbouring octets the test can inspect.
template <typename Tag> Tag as(uint8_t *p)
{
    return reinterpret_cast<Tag>(p);
}

// The setters that CP24Time2a, CP32Time2a and CP56Time2a share.
#define SHARED_SETTER_CASES(T)                                                                     \
    {#T " setMinute 60 keeps flags", [](uint8_t *p) { T##_setMinute(as<T>(p), 60); }, ONES,        \
     Octets{0xFF, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},                                            \
        {#T " setMinute 64 stores 0", [](uint8_t *p) { T##_setMinute(as<T>(p), 64); }, ZERO,       \
         ZERO},                                                                                    \
        {#T " setMinute 60 on zero", [](uint8_t *p) { T##_setMinute(as<T>(p), 60); }, ZERO,        \
         Octets{0, 0, 60, 0, 0, 0, 0}},                                                            \
        {#T " setInvalid on", [](uint8_t *p) { T##_setInvalid(as<T>(p), 7); }, ZERO,               \
         Octets{0, 0, 0x80, 0, 0, 0, 0}},                                                          \
        {#T " setInvalid off", [](uint8_t *p) { T##_setInvalid(as<T>(p), false); }, ONES,          \
         Octets{0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},                                        \
        {#T " setSubstituted on", [](uint8_t *p) { T##_setSubstituted(as<T>(p), true); }, ZERO,    \
         Octets{0, 0, 0x40, 0, 0, 0, 0}},                                                          \
        {#T " setSubstituted off", [](uint8_t *p) { T##_setSubstituted(as<T>(p), false); }, ONES,  \
         Octets{0xFF, 0xFF, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF}},                                        \
        {#T " setSecond 59 then setMillisecond 999",                                               \
         [](uint8_t *p) {                                                                          \
             T##_setSecond(as<T>(p), 59);                                                          \
             T##_setMillisecond(as<T>(p), 999);                                                    \
         },                                                                                        \
         ZERO, Octets{0x5F, 0xEA, 0, 0, 0, 0, 0}},                                                 \
        {#T " setMillisecond 1500 on 5000 carries",                                                \
         [](uint8_t *p) { T##_setMillisecond(as<T>(p), 1500); },                                   \
         Octets{0x88, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},                                         \
         Octets{0x64, 0x19, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},                                        \
        {#T " setSecond keeps milliseconds", [](uint8_t *p) { T##_setSecond(as<T>(p), 2); },       \
         Octets{0xE7, 0x03, 0, 0, 0, 0, 0}, Octets{0xB7, 0x0B, 0, 0, 0, 0, 0}},                    \
    {                                                                                              \
#T " setSecond 70 wraps to 16 bits",                                                       \
            [](uint8_t * p) { T##_setSecond(as<T>(p), 70); }, ZERO, Octets                         \
        {                                                                                          \
            0x70, 0x11, 0, 0, 0, 0, 0                                                              \
        }                                                                                          \
    }

// Hour cases for the two types that have an hour octet: setHour 0x25 on all ones keeps the top
// three bits and stores 0x25 & 0x1F = 5, giving 0xE5; 24 is stored unchanged; summer time is the
// top bit of that octet alone.
#define HOUR_SETTER_CASES(T)                                                                       \
    {#T " setHour 24", [](uint8_t *p) { T##_setHour(as<T>(p), 24); }, ZERO,                        \
     Octets{0, 0, 0, 24, 0, 0, 0}},                                                                \
        {#T " setHour masks, keeps reserved and summer time",                                      \
         [](uint8_t *p) { T##_setHour(as<T>(p), 0x25); }, ONES,                                    \
         Octets{0xFF, 0xFF, 0xFF, 0xE5, 0xFF, 0xFF, 0xFF}},                                        \
        {#T " setSummerTime on", [](uint8_t *p) { T##_setSummerTime(as<T>(p), true); }, ZERO,      \
         Octets{0, 0, 0, 0x80, 0, 0, 0}},                                                          \
    {                                                                                              \
#T " setSummerTime off", [](uint8_t * p) { T##_setSummerTime(as<T>(p), false); }, ONES,    \
                                                                                       Octets      \
        {                                                                                          \
            0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF                                               \
        }                                                                                          \
    }

} // namespace

// The shared cases, expanded for all three types, pin down octet 2 and the 16-bit millisecond
// field. Minute 60 on all ones gives 0xC0 | 0x3C = 0xFC, and 64 & 0x3F stores 0. Any non-zero
// value sets the invalid bit 0x80. setSecond 59 then setMillisecond 999 gives 59999 = 0xEA5F.
// setMillisecond keeps whole seconds, so 1500 on 5000 gives 6500 = 0x1964. setSecond 2 on 999
// gives 2999. setSecond 70 gives 70000 - 65536 = 4464 = 0x1170.
TEST(TimeTags, EverySetterWritesOnlyItsMaskedField)
{
    // CP16 is a plain two-octet count: 65536 wraps to 0 and octets 2 to 6 stay 0xFF. Day of month
    // is the low 5 bits of octet 4 (33 stores 1) and day of week its top 3 bits (9 & 7 = 1 becomes
    // 0x20). Month is the low 4 bits of octet 5 (17 gives 0xF1). Year is the low 7 bits of octet
    // 6: 2024 and 124 both store 24, and 24 on all ones gives 0x80 | 0x18 = 0x98.
    const SetterCase cases[] = {
        SHARED_SETTER_CASES(CP24Time2a),
        SHARED_SETTER_CASES(CP32Time2a),
        SHARED_SETTER_CASES(CP56Time2a),
        HOUR_SETTER_CASES(CP32Time2a),
        HOUR_SETTER_CASES(CP56Time2a),
        {"CP16 elapsed 65535",
         [](uint8_t *p) { CP16Time2a_setEplapsedTimeInMs(as<CP16Time2a>(p), 65535); }, ONES, ONES},
        {"CP16 elapsed 65536 stores 0",
         [](uint8_t *p) { CP16Time2a_setEplapsedTimeInMs(as<CP16Time2a>(p), 65536); }, ONES,
         Octets{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"CP16 elapsed 0x1234",
         [](uint8_t *p) { CP16Time2a_setEplapsedTimeInMs(as<CP16Time2a>(p), 0x1234); }, ZERO,
         Octets{0x34, 0x12, 0, 0, 0, 0, 0}},
        {"setDayOfMonth 31", [](uint8_t *p) { CP56Time2a_setDayOfMonth(as<CP56Time2a>(p), 31); },
         ZERO, Octets{0, 0, 0, 0, 0x1F, 0, 0}},
        {"setDayOfMonth 33 keeps day of week",
         [](uint8_t *p) { CP56Time2a_setDayOfMonth(as<CP56Time2a>(p), 33); }, ONES,
         Octets{0xFF, 0xFF, 0xFF, 0xFF, 0xE1, 0xFF, 0xFF}},
        {"setDayOfWeek 9 stores 1, keeps day",
         [](uint8_t *p) { CP56Time2a_setDayOfWeek(as<CP56Time2a>(p), 9); },
         Octets{0, 0, 0, 0, 0x0A, 0, 0}, Octets{0, 0, 0, 0, 0x2A, 0, 0}},
        {"setDayOfWeek 0 on ones",
         [](uint8_t *p) { CP56Time2a_setDayOfWeek(as<CP56Time2a>(p), 0); }, ONES,
         Octets{0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0xFF, 0xFF}},
        {"setMonth 12", [](uint8_t *p) { CP56Time2a_setMonth(as<CP56Time2a>(p), 12); }, ZERO,
         Octets{0, 0, 0, 0, 0, 12, 0}},
        {"setMonth 17 keeps reserved",
         [](uint8_t *p) { CP56Time2a_setMonth(as<CP56Time2a>(p), 17); }, ONES,
         Octets{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF1, 0xFF}},
        {"setYear 2024", [](uint8_t *p) { CP56Time2a_setYear(as<CP56Time2a>(p), 2024); }, ZERO,
         Octets{0, 0, 0, 0, 0, 0, 24}},
        {"setYear 124", [](uint8_t *p) { CP56Time2a_setYear(as<CP56Time2a>(p), 124); }, ZERO,
         Octets{0, 0, 0, 0, 0, 0, 24}},
        {"setYear 24 keeps reserved", [](uint8_t *p) { CP56Time2a_setYear(as<CP56Time2a>(p), 24); },
         ONES, Octets{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x98}},
    };
    // Each case starts from its own copy of `from`, so no case sees another's writes.
    for (const auto &c : cases) {
        Octets buf = c.from;
        c.apply(buf.data());
        EXPECT_EQ(buf, c.expected) << c.name;
    }
}

// All ones shows each field's width: the millisecond field 65535 reads as second 65 and
// millisecond 535, and the 6-, 5-, 5-, 3-, 4- and 7-bit fields read 63, 31, 31, 7, 15 and 127.
TEST(TimeTags, GettersReadTheirFieldOnly)
{
    uint8_t ones[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto t56 = as<CP56Time2a>(ones);
    EXPECT_EQ(CP56Time2a_getMillisecond(t56), 535);
    EXPECT_EQ(CP56Time2a_getSecond(t56), 65);
    EXPECT_EQ(CP56Time2a_getMinute(t56), 63);
    EXPECT_EQ(CP56Time2a_getHour(t56), 31);
    EXPECT_EQ(CP56Time2a_getDayOfMonth(t56), 31);
    EXPECT_EQ(CP56Time2a_getDayOfWeek(t56), 7);
    EXPECT_EQ(CP56Time2a_getMonth(t56), 15);
    EXPECT_EQ(CP56Time2a_getYear(t56), 127);
    EXPECT_EQ(CP56Time2a_isInvalid(t56), 1);
    EXPECT_EQ(CP56Time2a_isSubstituted(t56), 1);
    EXPECT_EQ(CP56Time2a_isSummerTime(t56), 1);
    EXPECT_EQ(CP16Time2a_getEplapsedTimeInMs(as<CP16Time2a>(ones)), 65535);
    EXPECT_EQ(CP24Time2a_getMinute(as<CP24Time2a>(ones)), 63);
    EXPECT_EQ(CP32Time2a_getHour(as<CP32Time2a>(ones)), 31);

    // 0xF0 in the month octet and 0x80 in the year octet lie outside their fields and must read as
    // month 0 and year 0; 0xE0 alone gives day of week 7 and day 0.
    uint8_t mixed[7] = {0x5F, 0xEA, 0x3B, 0x00, 0xE0, 0xF0, 0x80};
    auto m = as<CP56Time2a>(mixed);
    EXPECT_EQ(CP56Time2a_getSecond(m), 59);
    EXPECT_EQ(CP56Time2a_getMillisecond(m), 999);
    EXPECT_EQ(CP56Time2a_getMinute(m), 59);
    EXPECT_EQ(CP56Time2a_isInvalid(m), 0);
    EXPECT_EQ(CP56Time2a_isSubstituted(m), 0);
    EXPECT_EQ(CP56Time2a_getDayOfMonth(m), 0);
    EXPECT_EQ(CP56Time2a_getDayOfWeek(m), 7);
    EXPECT_EQ(CP56Time2a_getMonth(m), 0);
    EXPECT_EQ(CP56Time2a_getYear(m), 0);
    // getEncodedValue of each type returns the very address handed in.
    EXPECT_EQ(CP56Time2a_getEncodedValue(m), mixed);
    EXPECT_EQ(CP32Time2a_getEncodedValue(as<CP32Time2a>(mixed)), mixed);
    EXPECT_EQ(CP16Time2a_getEncodedValue(as<CP16Time2a>(mixed)), mixed);
}

// For each width, a copy from the message must succeed only when start plus width fits in the
// given length, and a refused copy must leave the tag's octets unchanged.
TEST(TimeTags, GetFromBufferStaysInsideTheMessage)
{
    using Copy = bool (*)(uint8_t *, const uint8_t *, int, int);
    struct Case {
        const char *type;
        int octets;
        Copy copy;
    };
    const Case cases[] = {
        {"CP16", 2,
         [](uint8_t *t, const uint8_t *m, int n, int i) {
             return CP16Time2a_getFromBuffer(as<CP16Time2a>(t), m, n, i);
         }},
        {"CP24", 3,
         [](uint8_t *t, const uint8_t *m, int n, int i) {
             return CP24Time2a_getFromBuffer(as<CP24Time2a>(t), m, n, i);
         }},
        {"CP32", 4,
         [](uint8_t *t, const uint8_t *m, int n, int i) {
             return CP32Time2a_getFromBuffer(as<CP32Time2a>(t), m, n, i);
         }},
        {"CP56", 7,
         [](uint8_t *t, const uint8_t *m, int n, int i) {
             return CP56Time2a_getFromBuffer(as<CP56Time2a>(t), m, n, i);
         }},
    };
    // Octets 0xA0 to 0xAB show which message position ended up in each tag octet.
    const int size = 12;
    uint8_t message[size];
    for (int i = 0; i < size; i++)
        message[i] = static_cast<uint8_t>(0xA0 + i);

    for (const auto &c : cases) {
        Octets tag{};
        // The last start that fits, 12 minus the width, copies the message tail; tag octets past
        // the width stay 0.
        EXPECT_TRUE(c.copy(tag.data(), message, size, size - c.octets)) << c.type;
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(tag[i], i < c.octets ? message[size - c.octets + i] : 0)
                << c.type << " " << i;

        // Each of these starts must be refused: one past the last start that fits, the end itself,
        // a negative start and the largest int.
        for (int start : {size - c.octets + 1, size, -1, 0x7FFFFFFF}) {
            Octets untouched{1, 2, 3, 4, 5, 6, 7};
            Octets before = untouched;
            EXPECT_FALSE(c.copy(untouched.data(), message, size, start))
                << c.type << " at " << start;
            EXPECT_EQ(untouched, before) << c.type;
        }
        Octets first{};
        // A message exactly as long as the tag is enough; one octet shorter is refused.
        EXPECT_TRUE(c.copy(first.data(), message, c.octets, 0)) << c.type;
        EXPECT_EQ(first[0], 0xA0);
        EXPECT_FALSE(c.copy(first.data(), message, c.octets - 1, 0)) << c.type;
    }
}

// CP32Time2a_create zeroes a given record in place and returns it; given null, it returns a new
// zeroed record that the caller frees with Memory_free.
TEST(TimeTags, CreatorsZeroOrAllocate)
{
    uint8_t four[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(CP32Time2a_create(as<CP32Time2a>(four)), as<CP32Time2a>(four));
    for (uint8_t o : four)
        EXPECT_EQ(o, 0);

    CP32Time2a fresh = CP32Time2a_create(nullptr);
    ASSERT_NE(fresh, nullptr);
    for (uint8_t o : fresh->encodedValue)
        EXPECT_EQ(o, 0);
    Memory_free(fresh);

    // Starting from all-ones octets, timestamp 0 yields 1970-01-01 stored as year 70, with the
    // day-of-week, flag and reserved bits cleared.
    sCP56Time2a given = tagOf(0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF);
    EXPECT_EQ(CP56Time2a_createFromMsTimestamp(&given, 0), &given);
    EXPECT_EQ(octets(given), (Octets{0, 0, 0, 0, 1, 1, 70}));

    // The leap day 2024-02-29 23:59:59.999 gives millisecond field 59999 (0x5F, 0xEA), minute 59,
    // hour 23, day 29, month 2 and year 24.
    CP56Time2a made =
        CP56Time2a_createFromMsTimestamp(nullptr, utcMs(2024, 2, 29, 23, 59, 59, 999));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(octets(*made), (Octets{0x5F, 0xEA, 59, 23, 29, 2, 24}));
    Memory_free(made);
}

TEST(TimeTags, SetFromTimestampFillsUtcFieldsAndClearsTheRest)
{
    struct Case {
        uint64_t timestamp;
        Octets expected; // ms field (LE), minute, hour, day, month, year
    };
    // The year octet keeps the last two digits here: 1970 gives 70, 2000 and 2100 give 0, and 2127
    // gives 27. In 2038-01-19 03:14:08.001 the millisecond field is 8001 = 0x1F41. 4294967296000
    // ms gives 16000 ms = 0x3E80 and year 6.
    const Case cases[] = {
        {0, {0, 0, 0, 0, 1, 1, 70}},
        {946684800000ull, {0, 0, 0, 0, 1, 1, 0}},
        {utcMs(2099, 12, 31, 23, 59, 59, 999), {0x5F, 0xEA, 59, 23, 31, 12, 99}},
        {utcMs(2038, 1, 19, 3, 14, 8, 1), {0x41, 0x1F, 14, 3, 19, 1, 38}},
        {utcMs(2100, 3, 1, 0, 0, 0), {0, 0, 0, 0, 1, 3, 0}}, // 2100 is no leap year
        {4294967296000ull, {0x80, 0x3E, 28, 6, 7, 2, 6}},    // 2106-02-07 06:28:16
        {utcMs(2127, 12, 31, 23, 59, 59, 999), {0x5F, 0xEA, 59, 23, 31, 12, 27}},
    };
    for (const auto &c : cases) {
        // Starting from all-ones octets shows that the flag, day-of-week and reserved bits end up
        // cleared, not kept.
        sCP56Time2a t = tagOf(0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF);
        CP56Time2a_setFromMsTimestamp(&t, c.timestamp);
        EXPECT_EQ(octets(t), c.expected) << c.timestamp;

        // The four-octet type must get the same millisecond, minute and hour octets as the
        // seven-octet one, with its summer-time bit cleared as well.
        uint8_t t32[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        CP32Time2a_setFromMsTimestamp(as<CP32Time2a>(t32), c.timestamp);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(t32[i], c.expected[i]) << c.timestamp << " CP32 octet " << i;
    }
}

// toMsTimestamp reads years 0 to 127 as 2000 to 2127 and rejects no out-of-range field: a field
// rolls into the next larger unit, or reaches back into the previous one when it is 0.
TEST(TimeTags, ToTimestampFollowsOutOfRangeFields)
{
    struct Case {
        const char *name;
        sCP56Time2a tag;
        uint64_t expected;
    };
    // Seven zero octets: month 0 is December 1999 and day 0 is the day before 1 December, so
    // 1999-11-30, day 10925 since 1970, x 86400000 = 943920000000. Minute 63 at 10:00 becomes
    // 11:03, and a millisecond field of 65535 adds 65.535 s.
    const Case cases[] = {
        {"seven zero octets", tagOf(0, 0, 0, 0, 0, 0), 943920000000ull},
        {"2000-01-01", tagOf(0, 0, 0, 1, 1, 0), 946684800000ull},
        {"2127-12-31 23:59:59.999", tagOf(59999, 59, 23, 31, 12, 127), 4985971199999ull},
        {"month 0 is December before", tagOf(0, 0, 0, 15, 0, 23), utcMs(2022, 12, 15)},
        {"day 0 is last day of previous month", tagOf(0, 0, 0, 0, 3, 23), utcMs(2023, 2, 28)},
        {"day 0 of March in a leap year", tagOf(0, 0, 0, 0, 3, 24), utcMs(2024, 2, 29)},
        {"month 13 is January after", tagOf(0, 0, 0, 1, 13, 23), utcMs(2024, 1, 1)},
        {"month 14 is February after", tagOf(0, 0, 0, 3, 14, 23), utcMs(2024, 2, 3)},
        {"month 15 is 30 days after 1 February", tagOf(0, 0, 0, 1, 15, 23), utcMs(2024, 3, 2)},
        {"30 February 2023", tagOf(0, 0, 0, 30, 2, 23), utcMs(2023, 3, 2)},
        {"hour 24", tagOf(0, 0, 24, 10, 5, 23), utcMs(2023, 5, 11)},
        {"minute 60", tagOf(0, 60, 10, 10, 5, 23), utcMs(2023, 5, 10, 11, 0)},
        {"minute 63", tagOf(0, 63, 10, 10, 5, 23), utcMs(2023, 5, 10, 11, 3)},
        {"second 60", tagOf(60000, 0, 10, 10, 5, 23), utcMs(2023, 5, 10, 10, 1, 0)},
        {"second 65.535", tagOf(65535, 0, 10, 10, 5, 23), utcMs(2023, 5, 10, 10, 1, 5, 535)},
    };
    for (const auto &c : cases) {
        sCP56Time2a t = c.tag;
        EXPECT_EQ(CP56Time2a_toMsTimestamp(&t), c.expected) << c.name;
    }
}

// The plain tag is 2055-07-08 17:33:12.345; setting any invalid, substituted, summer-time,
// reserved or day-of-week bit must leave its timestamp unchanged.
TEST(TimeTags, FlagsDayOfWeekAndReservedBitsDoNotShiftTheTimestamp)
{
    const sCP56Time2a plain = tagOf(12345, 33, 17, 8, 7, 55);
    const uint64_t expected = utcMs(2055, 7, 8, 17, 33, 12, 345);
    sCP56Time2a t = plain;
    ASSERT_EQ(CP56Time2a_toMsTimestamp(&t), expected);
    // Pairs of octet index and mask; together they cover every bit outside the fields in octets 2
    // to 6.
    const std::pair<int, uint8_t> bits[] = {{2, 0x80}, {2, 0x40}, {3, 0x80}, {3, 0x60},
                                            {4, 0xE0}, {5, 0xF0}, {6, 0x80}};
    for (auto [octet, mask] : bits) {
        t = plain;
        t.encodedValue[octet] |= mask;
        EXPECT_EQ(CP56Time2a_toMsTimestamp(&t), expected)
            << "octet " << octet << " mask " << int(mask);
    }
}

// Every day of 2000-2099 at a time of day that moves through the whole day,
// against the independent day count.
TEST(TimeTags, EveryDayOf2000To2099MatchesIndependentUtc)
{
    // `day` counts days since 1970 alongside the nested loops and advances with d.
    int64_t day = daysSinceEpoch(2000, 1, 1);
    for (int y = 2000; y <= 2099; y++) {
        for (int m = 1; m <= 12; m++) {
            for (int d = 1; d <= daysInMonth(y, m); d++, day++) {
                // The second of the day, day x 7919 mod 86400, stays below 86400 and the
                // millisecond part below 1000, so msOfDay stays within one day while it varies
                // from day to day.
                const uint64_t msOfDay = static_cast<uint64_t>(day * 7919 % 86400) * 1000u +
                                         static_cast<uint64_t>(day % 1000);
                const uint64_t ts = static_cast<uint64_t>(day) * 86400000u + msOfDay;
                // The running counter and utcMs must agree before the library is checked at all.
                ASSERT_EQ(ts, utcMs(y, m, d) + msOfDay);
                sCP56Time2a t;
                // t starts uninitialised, so every field read below comes from this call.
                CP56Time2a_setFromMsTimestamp(&t, ts);
                // The year is stored as y - 2000, 0 to 99 over this range.
                ASSERT_EQ(CP56Time2a_getYear(&t), y - 2000) << y << "-" << m << "-" << d;
                ASSERT_EQ(CP56Time2a_getMonth(&t), m) << y << "-" << m << "-" << d;
                ASSERT_EQ(CP56Time2a_getDayOfMonth(&t), d) << y << "-" << m << "-" << d;
                ASSERT_EQ(CP56Time2a_getHour(&t), static_cast<int>(msOfDay / 3600000u));
                ASSERT_EQ(CP56Time2a_getMinute(&t), static_cast<int>(msOfDay / 60000u % 60u));
                ASSERT_EQ(CP56Time2a_getSecond(&t), static_cast<int>(msOfDay / 1000u % 60u));
                ASSERT_EQ(CP56Time2a_toMsTimestamp(&t), ts);
            }
        }
    }
    // After the loops, day has reached 2100-01-01, so all 36525 days of the century were visited.
    EXPECT_EQ(day, daysSinceEpoch(2100, 1, 1));
}

TEST(TimeTags, DenseRoundTripOver2000To2099)
{
    // first is 2000-01-01 00:00:00.000 and last is 2099-12-31 23:59:59.999, one millisecond before
    // 2100-01-01.
    const uint64_t first = 946684800000ull, last = 4102444799999ull;
    // an odd step that is no multiple of a second, minute or day
    const uint64_t step = 1000003ull; // about 3.2 million samples
    sCP56Time2a t;
    for (uint64_t ts = first; ts <= last; ts += step) {
        CP56Time2a_setFromMsTimestamp(&t, ts);
        ASSERT_EQ(CP56Time2a_toMsTimestamp(&t), ts);
    }
    // Values at both ends and within 999 ms of them are checked, wherever the step happens to
    // land.
    for (uint64_t ts : {first, first + 999, last - 999, last}) {
        CP56Time2a_setFromMsTimestamp(&t, ts);
        EXPECT_EQ(CP56Time2a_toMsTimestamp(&t), ts);
    }
}

// Years keep two digits and read back as 2000 plus the year, so a timestamp outside 2000 to 2099
// comes back shifted by whole centuries.
TEST(TimeTags, OutsideTheCenturyReadsBackWholeCenturiesOff)
{
    sCP56Time2a t;
    CP56Time2a_setFromMsTimestamp(&t, 0);
    // 1970-01-01 stores year 70 and reads back as 2070-01-01: 36500 days plus 25 leap days = 36525
    // x 86400000 = 3155760000000.
    EXPECT_EQ(CP56Time2a_toMsTimestamp(&t), 3155760000000ull);
    CP56Time2a_setFromMsTimestamp(&t, utcMs(2100, 1, 1, 12));
    // 2100-01-01 12:00 stores year 0 and reads back one century earlier.
    EXPECT_EQ(CP56Time2a_toMsTimestamp(&t), utcMs(2000, 1, 1, 12));
}
