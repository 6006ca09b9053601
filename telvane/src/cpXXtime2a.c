/*
 * Encodes and decodes the binary time tags of two, three, four and seven octets directly in each
 * object's encodedValue array, with no separate decoded state. Octets 0 and 1 hold second*1000 +
 * millisecond little-endian, octet 2 the minute with invalid and substituted bits, octet 3 the
 * hour with a summer-time bit, and octets 4 to 6 day and weekday, month and year of century. Each
 * getter and setter touches only its own bits through the shared static helpers, so fields can be
 * set in any order. Millisecond Unix timestamps come in through splitTimestamp and civilFromDays,
 * and CP56Time2a_toMsTimestamp converts back.
 */
#include <string.h>

#include <telvane/cpXXtime2a.h>
#include <telvane/lib_memory.h>

/* Field helpers on the wire octets, shared by all four tag types. The
 * arithmetic is unsigned or 64-bit throughout, so it is the same on 32-bit
 * targets and never depends on the platform's time_t. */

static int getMsField(const uint8_t *v)
{
    /* Little-endian 16-bit value of octets 0 and 1, from 0 to 65535; the tags keep second*1000 +
       millisecond here, so 12.345 s reads as 12345. */
    return v[0] + 256 * v[1];
}

/* Only the low 16 bits of value are stored, little-endian; higher bits are dropped. */
static void putMsField(uint8_t *v, unsigned int value)
{
    v[0] = (uint8_t)(value & 0xFFu);
    v[1] = (uint8_t)((value >> 8) & 0xFFu);
}

/* Replaces only the millisecond part and keeps whole seconds: a field of 12345 with value 7
   becomes 12000 + 7 = 12007. */
static void setMillisecond(uint8_t *v, int value)
{
    unsigned int field = (unsigned int)getMsField(v);

    putMsField(v, field - field % 1000u + (unsigned int)value);
}

/* Replaces whole seconds and keeps the milliseconds: a field of 12345 with value 30 becomes 30000
   + 345 = 30345. */
static void setSecond(uint8_t *v, int value)
{
    unsigned int field = (unsigned int)getMsField(v);

    putMsField(v, (unsigned int)value * 1000u + field % 1000u);
}

/* Writes value into the bits of mask and leaves the other bits alone; bits of value outside mask
   are dropped, so a minute of 70 under 0x3F is stored as 6. */
static void setBits(uint8_t *octet, uint8_t mask, int value)
{
    *octet = (uint8_t)((*octet & (uint8_t)~mask) | ((unsigned int)value & mask));
}

static void setFlag(uint8_t *octet, uint8_t bit, bool value)
{
    if (value)
        *octet |= bit;
    else
        *octet &= (uint8_t)~bit;
}

/* Copies size octets from msg at startIndex only when every one of them lies inside msgSize, and
   leaves v untouched on failure. With msgSize 10 and size 7, startIndex 0 to 3 succeed. The end is
   computed in 64 bits so that a large startIndex cannot wrap around. */
static bool copyFromBuffer(uint8_t *v, int size, const uint8_t *msg, int msgSize, int startIndex)
{
    if (startIndex < 0 || (int64_t)startIndex + (size - 1) >= (int64_t)msgSize)
        return false;
    memcpy(v, msg + startIndex, (size_t)size);
    return true;
}

/* Invalid and substituted share octet 2 with the minute, and summer time shares octet 3 with the
   hour, which is why INVALID_BIT and SUMMER_TIME_BIT have the same value on different octets. */
enum { INVALID_BIT = 0x80, SUBSTITUTED_BIT = 0x40, SUMMER_TIME_BIT = 0x80 };

/* Days since 1970-01-01 to the proleptic Gregorian date (era arithmetic on
 * 400-year cycles, years starting on 1 March). */
static void civilFromDays(int64_t days, int64_t *year, int *month, int *day)
{
    /* Traced for days 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1,
       month 1 and year 369 + 1600 + 1 = 1970. */
    int64_t z = days + 719468;
    /* Floor division for negative z, so that days before the epoch fall into the correct 400-year
       era. */
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;

    *day = (int)(doy - (153 * mp + 2) / 5 + 1);
    *month = (int)(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

/* Broken-down time in which seconds and milliseconds are already combined into the wire's
   millisecond field. */
typedef struct {
    int msField;
    int minute;
    int hour;
    int day;
    int month;
    int yearOfCentury;
} UtcFields;

/* Splits a millisecond Unix timestamp into wire fields with no zone offset applied. For
   946684800123: seconds 946684800, second of day 0, and day 10957, which civilFromDays turns into
   2000-01-01; so msField 123, minute 0, hour 0, day 1, month 1 and yearOfCentury (2000 - 1900) %
   100 = 0. */
static UtcFields splitTimestamp(uint64_t timestamp)
{
    uint64_t seconds = timestamp / 1000u;
    uint32_t secondOfDay = (uint32_t)(seconds % 86400u);
    int64_t year;
    UtcFields f;

    civilFromDays((int64_t)(seconds / 86400u), &year, &f.month, &f.day);
    /* Second within the minute times 1000, plus the millisecond remainder: the form that
       getMsField reads back. */
    f.msField = (int)(secondOfDay % 60u) * 1000 + (int)(timestamp % 1000u);
    f.minute = (int)(secondOfDay / 60u % 60u);
    f.hour = (int)(secondOfDay / 3600u);
    f.yearOfCentury = (int)((year - 1900) % 100);
    return f;
}

/* CP16Time2a */

int CP16Time2a_getEplapsedTimeInMs(CP16Time2a self)
{
    /* A CP16Time2a has only the two octets, read whole as elapsed milliseconds from 0 to 65535. */
    return getMsField(self->encodedValue);
}

void CP16Time2a_setEplapsedTimeInMs(CP16Time2a self, int value)
{
    /* A value above 65535 keeps only its low 16 bits. */
    putMsField(self->encodedValue, (unsigned int)value);
}

bool CP16Time2a_getFromBuffer(CP16Time2a self, const uint8_t *msg, int msgSize, int startIndex)
{
    return copyFromBuffer(self->encodedValue, 2, msg, msgSize, startIndex);
}

uint8_t *CP16Time2a_getEncodedValue(CP16Time2a self)
{
    /* Returns the object's own octets, so writes through the pointer change the tag. */
    return self->encodedValue;
}

/* CP24Time2a */

int CP24Time2a_getMillisecond(CP24Time2a self)
{
    /* Millisecond part, 0 to 999, of the combined field. */
    return getMsField(self->encodedValue) % 1000;
}

void CP24Time2a_setMillisecond(CP24Time2a self, int value)
{
    setMillisecond(self->encodedValue, value);
}

int CP24Time2a_getSecond(CP24Time2a self)
{
    /* Whole seconds of the combined field; a raw field above 59999 reads as 60 to 65. */
    return getMsField(self->encodedValue) / 1000;
}

void CP24Time2a_setSecond(CP24Time2a self, int value)
{
    setSecond(self->encodedValue, value);
}

int CP24Time2a_getMinute(CP24Time2a self)
{
    /* Low six bits of octet 2; the flag bits above them are masked off. */
    return self->encodedValue[2] & 0x3F;
}

void CP24Time2a_setMinute(CP24Time2a self, int value)
{
    setBits(&self->encodedValue[2], 0x3F, value);
}

bool CP24Time2a_isInvalid(CP24Time2a self)
{
    return (self->encodedValue[2] & INVALID_BIT) != 0;
}

void CP24Time2a_setInvalid(CP24Time2a self, bool value)
{
    setFlag(&self->encodedValue[2], INVALID_BIT, value);
}

bool CP24Time2a_isSubstituted(CP24Time2a self)
{
    return (self->encodedValue[2] & SUBSTITUTED_BIT) != 0;
}

void CP24Time2a_setSubstituted(CP24Time2a self, bool value)
{
    setFlag(&self->encodedValue[2], SUBSTITUTED_BIT, value);
}

bool CP24Time2a_getFromBuffer(CP24Time2a self, const uint8_t *msg, int msgSize, int startIndex)
{
    /* Three octets: the millisecond field plus the minute octet. */
    return copyFromBuffer(self->encodedValue, 3, msg, msgSize, startIndex);
}

/* CP32Time2a */

int CP32Time2a_getMillisecond(CP32Time2a self)
{
    return getMsField(self->encodedValue) % 1000;
}

/* Same arithmetic as the shared setMillisecond: whole seconds are kept and the milliseconds
   replaced. */
void CP32Time2a_setMillisecond(CP32Time2a self, int value)
{
    unsigned int field = (unsigned int)getMsField(self->encodedValue);

    putMsField(self->encodedValue, field - field % 1000u + (unsigned int)value);
}

int CP32Time2a_getSecond(CP32Time2a self)
{
    return getMsField(self->encodedValue) / 1000;
}

void CP32Time2a_setSecond(CP32Time2a self, int value)
{
    setSecond(self->encodedValue, value);
}

int CP32Time2a_getMinute(CP32Time2a self)
{
    return self->encodedValue[2] & 0x3F;
}

void CP32Time2a_setMinute(CP32Time2a self, int value)
{
    setBits(&self->encodedValue[2], 0x3F, value);
}

bool CP32Time2a_isInvalid(CP32Time2a self)
{
    return (self->encodedValue[2] & INVALID_BIT) != 0;
}

void CP32Time2a_setInvalid(CP32Time2a self, bool value)
{
    setFlag(&self->encodedValue[2], INVALID_BIT, value);
}

bool CP32Time2a_isSubstituted(CP32Time2a self)
{
    return (self->encodedValue[2] & SUBSTITUTED_BIT) != 0;
}

void CP32Time2a_setSubstituted(CP32Time2a self, bool value)
{
    setFlag(&self->encodedValue[2], SUBSTITUTED_BIT, value);
}

bool CP32Time2a_getFromBuffer(CP32Time2a self, const uint8_t *msg, int msgSize, int startIndex)
{
    /* Four octets, adding the hour octet to the three of CP24Time2a. */
    return copyFromBuffer(self->encodedValue, 4, msg, msgSize, startIndex);
}

int CP32Time2a_getHour(CP32Time2a self)
{
    /* Low five bits of octet 3; the summer-time bit is masked off. */
    return self->encodedValue[3] & 0x1F;
}

void CP32Time2a_setHour(CP32Time2a self, int value)
{
    setBits(&self->encodedValue[3], 0x1F, value);
}

bool CP32Time2a_isSummerTime(CP32Time2a self)
{
    return (self->encodedValue[3] & SUMMER_TIME_BIT) != 0;
}

void CP32Time2a_setSummerTime(CP32Time2a self, bool value)
{
    setFlag(&self->encodedValue[3], SUMMER_TIME_BIT, value);
}

uint8_t *CP32Time2a_getEncodedValue(CP32Time2a self)
{
    return self->encodedValue;
}

/* With NULL, allocates a zeroed object; otherwise zeroes the given object's octets in place and
   returns it. Either way every field and flag starts at 0. */
CP32Time2a CP32Time2a_create(CP32Time2a self)
{
    if (self == NULL)
        return (CP32Time2a)Memory_calloc(1, sizeof(struct sCP32Time2a));
    memset(self->encodedValue, 0, sizeof(self->encodedValue));
    return self;
}

/* Rewrites all four octets from the timestamp. The memset clears the invalid, substituted and
   summer-time flags before the fields are written, so earlier flags do not survive. The date parts
   from splitTimestamp are not used. */
void CP32Time2a_setFromMsTimestamp(CP32Time2a self, uint64_t timestamp)
{
    UtcFields f = splitTimestamp(timestamp);

    memset(self->encodedValue, 0, sizeof(self->encodedValue));
    putMsField(self->encodedValue, (unsigned int)f.msField);
    CP32Time2a_setMinute(self, f.minute);
    CP32Time2a_setHour(self, f.hour);
}

/* CP56Time2a */

int CP56Time2a_getMillisecond(CP56Time2a self)
{
    return getMsField(self->encodedValue) % 1000;
}

void CP56Time2a_setMillisecond(CP56Time2a self, int value)
{
    setMillisecond(self->encodedValue, value);
}

int CP56Time2a_getSecond(CP56Time2a self)
{
    return getMsField(self->encodedValue) / 1000;
}

void CP56Time2a_setSecond(CP56Time2a self, int value)
{
    setSecond(self->encodedValue, value);
}

int CP56Time2a_getMinute(CP56Time2a self)
{
    return self->encodedValue[2] & 0x3F;
}

void CP56Time2a_setMinute(CP56Time2a self, int value)
{
    setBits(&self->encodedValue[2], 0x3F, value);
}

bool CP56Time2a_isInvalid(CP56Time2a self)
{
    return (self->encodedValue[2] & INVALID_BIT) != 0;
}

void CP56Time2a_setInvalid(CP56Time2a self, bool value)
{
    setFlag(&self->encodedValue[2], INVALID_BIT, value);
}

bool CP56Time2a_isSubstituted(CP56Time2a self)
{
    return (self->encodedValue[2] & SUBSTITUTED_BIT) != 0;
}

void CP56Time2a_setSubstituted(CP56Time2a self, bool value)
{
    setFlag(&self->encodedValue[2], SUBSTITUTED_BIT, value);
}

bool CP56Time2a_getFromBuffer(CP56Time2a self, const uint8_t *msg, int msgSize, int startIndex)
{
    /* Seven octets: the four of CP32Time2a plus day, month and year. */
    return copyFromBuffer(self->encodedValue, 7, msg, msgSize, startIndex);
}

int CP56Time2a_getHour(CP56Time2a self)
{
    return self->encodedValue[3] & 0x1F;
}

void CP56Time2a_setHour(CP56Time2a self, int value)
{
    setBits(&self->encodedValue[3], 0x1F, value);
}

bool CP56Time2a_isSummerTime(CP56Time2a self)
{
    return (self->encodedValue[3] & SUMMER_TIME_BIT) != 0;
}

void CP56Time2a_setSummerTime(CP56Time2a self, bool value)
{
    setFlag(&self->encodedValue[3], SUMMER_TIME_BIT, value);
}

uint8_t *CP56Time2a_getEncodedValue(CP56Time2a self)
{
    return self->encodedValue;
}

int CP56Time2a_getDayOfMonth(CP56Time2a self)
{
    return self->encodedValue[4] & 0x1F;
}

void CP56Time2a_setDayOfMonth(CP56Time2a self, int value)
{
    setBits(&self->encodedValue[4], 0x1F, value);
}

int CP56Time2a_getDayOfWeek(CP56Time2a self)
{
    /* Upper three bits of octet 4; the shift alone isolates them because the octet has eight bits. */
    return self->encodedValue[4] >> 5;
}

void CP56Time2a_setDayOfWeek(CP56Time2a self, int value)
{
    /* The value is shifted into bits 5 to 7 before masking, so 3 becomes 0x60. */
    setBits(&self->encodedValue[4], 0xE0, (int)((unsigned int)value << 5));
}

int CP56Time2a_getMonth(CP56Time2a self)
{
    return self->encodedValue[5] & 0x0F;
}

void CP56Time2a_setMonth(CP56Time2a self, int value)
{
    setBits(&self->encodedValue[5], 0x0F, value);
}

int CP56Time2a_getYear(CP56Time2a self)
{
    return self->encodedValue[6] & 0x7F;
}

void CP56Time2a_setYear(CP56Time2a self, int value)
{
    /* Only the year of century is kept, so 2024 becomes 24. The seven-bit field can still read up
       to 127 when octets were copied in raw. */
    setBits(&self->encodedValue[6], 0x7F, value % 100);
}

/* Rewrites all seven octets from a millisecond Unix timestamp: flags come out cleared and day of
   week is set to 0. */
void CP56Time2a_setFromMsTimestamp(CP56Time2a self, uint64_t timestamp)
{
    UtcFields f = splitTimestamp(timestamp);

    memset(self->encodedValue, 0, sizeof(self->encodedValue));
    putMsField(self->encodedValue, (unsigned int)f.msField);
    CP56Time2a_setMinute(self, f.minute);
    CP56Time2a_setHour(self, f.hour);
    CP56Time2a_setDayOfMonth(self, f.day);
    CP56Time2a_setDayOfWeek(self, 0);
    CP56Time2a_setMonth(self, f.month);
    CP56Time2a_setYear(self, f.yearOfCentury);
}

/* With NULL, allocates a zeroed object and returns NULL if that fails; a given object is reused.
   Either way the result holds the fields of the timestamp. */
CP56Time2a CP56Time2a_createFromMsTimestamp(CP56Time2a self, uint64_t timestamp)
{
    if (self == NULL) {
        self = (CP56Time2a)Memory_calloc(1, sizeof(struct sCP56Time2a));
        if (self == NULL)
            return NULL;
    } else {
        memset(self->encodedValue, 0, sizeof(self->encodedValue));
    }
    CP56Time2a_setFromMsTimestamp(self, timestamp);
    return self;
}

/* Days counted with years that start on 1 March, so that out-of-range
 * fields (month 0 or 13 to 15, day 0, hour 24, minute 60 and so on) carry
 * into the neighbouring units. Every intermediate is non-negative. */
uint64_t CP56Time2a_toMsTimestamp(CP56Time2a self)
{
    const uint8_t *v = self->encodedValue;
    int64_t field = getMsField(v);
    int64_t minute = v[2] & 0x3F;
    int64_t hour = v[3] & 0x1F;
    int64_t day = v[4] & 0x1F;
    int64_t month = v[5] & 0x0F;
    int64_t year = v[6] & 0x7F;
    /* January and February count as months 13 and 14 of the previous year, so the 153 * m / 5 term
       supplies month lengths without a table. */
    int64_t m = month <= 2 ? month + 13 : month + 1;
    int64_t y = month <= 2 ? year + 99 : year + 100;
    /* Traced for 2000-01-01 00:00:00.000 (year 0, month 1, day 1): m 14 and y 99, so days = 1 + 24
       + 10950 + 428 - 0 = 11403, and then seconds = 11403 * 86400 - 38534400 = 946684800, the Unix
       time of that date. Year field 0 thus maps to 2000. */
    int64_t days = day + y / 4 + (y - 69) * 365 + 153 * m / 5 - 3 * (y / 100) / 4;
    int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + field / 1000 - 38534400;

    /* field / 1000 has already added the whole seconds; the remainder adds the milliseconds. */
    return (uint64_t)(seconds * 1000 + field % 1000);
}
