// Time tag and counter decoders: CP16/24/32/56Time2a are copied out of the
// input at an offset the first octet chooses (also outside the message),
// every field is read, and CP56Time2a must convert to a timestamp and back
// without change for every valid date of 2000-2099. The binary counter
// reading is decoded from five octets and must keep each field it is given.
#include <telvane/cpXXtime2a.h>
#include <telvane/cs101_bcr.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

volatile int sink;

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "time_tags: %s\n", what);
    abort();
}

bool leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool valid_date(CP56Time2a t)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int month = CP56Time2a_getMonth(t);
    const int year = 2000 + CP56Time2a_getYear(t);
    // The year field holds 0..127, but only 2000-2099 is a real date.
    if (CP56Time2a_getYear(t) > 99 || month < 1 || month > 12 || CP56Time2a_getHour(t) > 23 ||
        CP56Time2a_getMinute(t) > 59 || CP56Time2a_getSecond(t) > 59)
        return false;
    const int day = CP56Time2a_getDayOfMonth(t);
    return day >= 1 && day <= days[month - 1] + (month == 2 && leap(year));
}

void check_cp56(CP56Time2a t)
{
    sink = CP56Time2a_getMillisecond(t) + CP56Time2a_getSecond(t) + CP56Time2a_getDayOfWeek(t) +
           CP56Time2a_isInvalid(t) + CP56Time2a_isSubstituted(t) + CP56Time2a_isSummerTime(t);
    const uint64_t ms = CP56Time2a_toMsTimestamp(t);
    if (!valid_date(t))
        return;
    sCP56Time2a back{};
    CP56Time2a_setFromMsTimestamp(&back, ms);
    if (CP56Time2a_getYear(&back) != CP56Time2a_getYear(t) ||
        CP56Time2a_getMonth(&back) != CP56Time2a_getMonth(t) ||
        CP56Time2a_getDayOfMonth(&back) != CP56Time2a_getDayOfMonth(t) ||
        CP56Time2a_getHour(&back) != CP56Time2a_getHour(t) ||
        CP56Time2a_getMinute(&back) != CP56Time2a_getMinute(t) ||
        CP56Time2a_getSecond(&back) != CP56Time2a_getSecond(t) ||
        CP56Time2a_getMillisecond(&back) != CP56Time2a_getMillisecond(t))
        fail("CP56Time2a changed on its way through a timestamp");
}

// Timestamps of 2000-01-01 to 2099-12-31 survive the tag unchanged.
void check_timestamp(uint64_t ms)
{
    constexpr uint64_t k2000 = 946684800000ull;
    constexpr uint64_t k2100 = 4102444800000ull;
    ms = k2000 + ms % (k2100 - k2000);
    sCP56Time2a tag{};
    CP56Time2a_setFromMsTimestamp(&tag, ms);
    if (CP56Time2a_toMsTimestamp(&tag) != ms)
        fail("timestamp changed on its way through CP56Time2a");
}

void decode_tags(const uint8_t *msg, int size, int start)
{
    sCP16Time2a t16{};
    if (CP16Time2a_getFromBuffer(&t16, msg, size, start))
        sink = CP16Time2a_getEplapsedTimeInMs(&t16);
    sCP24Time2a t24{};
    if (CP24Time2a_getFromBuffer(&t24, msg, size, start))
        sink = CP24Time2a_getMillisecond(&t24) + CP24Time2a_getSecond(&t24) +
               CP24Time2a_getMinute(&t24) + CP24Time2a_isInvalid(&t24) +
               CP24Time2a_isSubstituted(&t24);
    sCP32Time2a t32{};
    if (CP32Time2a_getFromBuffer(&t32, msg, size, start))
        sink = CP32Time2a_getMillisecond(&t32) + CP32Time2a_getHour(&t32) +
               CP32Time2a_isSummerTime(&t32) + CP32Time2a_isInvalid(&t32);
    sCP56Time2a t56{};
    if (CP56Time2a_getFromBuffer(&t56, msg, size, start))
        check_cp56(&t56);
}

void check_counter(const uint8_t *octets)
{
    sBinaryCounterReading bcr;
    memcpy(bcr.encodedValue, octets, sizeof bcr.encodedValue);
    const int32_t value = BinaryCounterReading_getValue(&bcr);
    const int seq = BinaryCounterReading_getSequenceNumber(&bcr);
    const bool carry = BinaryCounterReading_hasCarry(&bcr);
    const bool adjusted = BinaryCounterReading_isAdjusted(&bcr);
    const bool invalid = BinaryCounterReading_isInvalid(&bcr);
    sBinaryCounterReading copy;
    BinaryCounterReading_create(&copy, value, seq, carry, adjusted, invalid);
    if (memcmp(copy.encodedValue, bcr.encodedValue, sizeof bcr.encodedValue) != 0)
        fail("binary counter reading changed when rebuilt from its fields");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    // Offsets -8 .. 247 around the message that follows the first octet.
    const int start = static_cast<int>(data[0]) - 8;
    decode_tags(data + 1, static_cast<int>(size - 1), start);
    if (size >= 9) {
        uint64_t ms;
        memcpy(&ms, data + 1, sizeof ms);
        check_timestamp(ms);
    }
    if (size >= 6)
        check_counter(data + 1);
    return 0;
}
