/* Binary time tags of IEC 60870-5-4 (clause 6.8), held as their octets in
 * wire order: CP56Time2a 7 octets, CP32Time2a 4, CP24Time2a 3, CP16Time2a 2
 * (IEC 60870-5-101 clauses 7.2.6.18 to 7.2.6.20 for the 7, 3 and 2 octet forms).
 * Setters mask their argument to the field and keep every other bit; flag
 * getters return 0 or 1. Handles are never checked for null.
 * Timestamps are unsigned 64-bit milliseconds since 1970-01-01 00:00:00 UTC. */
#ifndef TELVANE_CPXXTIME2A_H
#define TELVANE_CPXXTIME2A_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sCP16Time2a {
    uint8_t encodedValue[2];
};
struct sCP24Time2a {
    uint8_t encodedValue[3];
};
struct sCP32Time2a {
    uint8_t encodedValue[4];
};
struct sCP56Time2a {
    uint8_t encodedValue[7];
};

typedef struct sCP16Time2a *CP16Time2a;
typedef struct sCP24Time2a *CP24Time2a;
typedef struct sCP32Time2a *CP32Time2a;
typedef struct sCP56Time2a *CP56Time2a;

/* CP16Time2a: elapsed time in milliseconds, 0 to 65535 */
int CP16Time2a_getEplapsedTimeInMs(CP16Time2a self);
void CP16Time2a_setEplapsedTimeInMs(CP16Time2a self, int value);
/* Copies 2 octets from msg[startIndex]; false (tag unchanged) when they do
 * not lie inside the message. The same holds for the other getFromBuffer
 * operations with 3, 4 and 7 octets. startIndex must not be negative. */
bool CP16Time2a_getFromBuffer(CP16Time2a self, const uint8_t *msg, int msgSize, int startIndex);
uint8_t *CP16Time2a_getEncodedValue(CP16Time2a self);

/* CP24Time2a: milliseconds field (second * 1000 + millisecond), minute, flags */
bool CP24Time2a_getFromBuffer(CP24Time2a self, const uint8_t *msg, int msgSize, int startIndex);
int CP24Time2a_getMillisecond(CP24Time2a self);
void CP24Time2a_setMillisecond(CP24Time2a self, int value);
int CP24Time2a_getSecond(CP24Time2a self);
void CP24Time2a_setSecond(CP24Time2a self, int value);
int CP24Time2a_getMinute(CP24Time2a self);
void CP24Time2a_setMinute(CP24Time2a self, int value);
bool CP24Time2a_isInvalid(CP24Time2a self);
void CP24Time2a_setInvalid(CP24Time2a self, bool value);
bool CP24Time2a_isSubstituted(CP24Time2a self);
void CP24Time2a_setSubstituted(CP24Time2a self, bool value);

/* CP32Time2a: CP24Time2a plus hour and summer-time flag */
/* Zeroes and returns self, or (self null) returns a new zeroed tag to be
 * released with Memory_free, or null when out of memory. */
CP32Time2a CP32Time2a_create(CP32Time2a self);
/* Fills the tag from a UTC timestamp; flags and reserved bits end 0. */
void CP32Time2a_setFromMsTimestamp(CP32Time2a self, uint64_t timestamp);
bool CP32Time2a_getFromBuffer(CP32Time2a self, const uint8_t *msg, int msgSize, int startIndex);
uint8_t *CP32Time2a_getEncodedValue(CP32Time2a self);
int CP32Time2a_getMillisecond(CP32Time2a self);
void CP32Time2a_setMillisecond(CP32Time2a self, int value);
int CP32Time2a_getSecond(CP32Time2a self);
void CP32Time2a_setSecond(CP32Time2a self, int value);
int CP32Time2a_getMinute(CP32Time2a self);
void CP32Time2a_setMinute(CP32Time2a self, int value);
bool CP32Time2a_isInvalid(CP32Time2a self);
void CP32Time2a_setInvalid(CP32Time2a self, bool value);
bool CP32Time2a_isSubstituted(CP32Time2a self);
void CP32Time2a_setSubstituted(CP32Time2a self, bool value);
int CP32Time2a_getHour(CP32Time2a self);
void CP32Time2a_setHour(CP32Time2a self, int value);
bool CP32Time2a_isSummerTime(CP32Time2a self);
void CP32Time2a_setSummerTime(CP32Time2a self, bool value);

/* CP56Time2a: CP32Time2a plus day of month, day of week, month, year */
/* Zeroes self, or (self null) allocates a zeroed tag (null when out of
 * memory), then fills it from the timestamp. */
CP56Time2a CP56Time2a_createFromMsTimestamp(CP56Time2a self, uint64_t timestamp);
/* Fills the tag from a UTC timestamp; flags, day of week and reserved bits
 * end 0. The year keeps only its last two digits. */
void CP56Time2a_setFromMsTimestamp(CP56Time2a self, uint64_t timestamp);
/* The UTC time in the fields (year 2000 + year field); flags, day of week
 * and reserved bits are not read. */
uint64_t CP56Time2a_toMsTimestamp(CP56Time2a self);
bool CP56Time2a_getFromBuffer(CP56Time2a self, const uint8_t *msg, int msgSize, int startIndex);
uint8_t *CP56Time2a_getEncodedValue(CP56Time2a self);
int CP56Time2a_getMillisecond(CP56Time2a self);
void CP56Time2a_setMillisecond(CP56Time2a self, int value);
int CP56Time2a_getSecond(CP56Time2a self);
void CP56Time2a_setSecond(CP56Time2a self, int value);
int CP56Time2a_getMinute(CP56Time2a self);
void CP56Time2a_setMinute(CP56Time2a self, int value);
bool CP56Time2a_isInvalid(CP56Time2a self);
void CP56Time2a_setInvalid(CP56Time2a self, bool value);
bool CP56Time2a_isSubstituted(CP56Time2a self);
void CP56Time2a_setSubstituted(CP56Time2a self, bool value);
int CP56Time2a_getHour(CP56Time2a self);
void CP56Time2a_setHour(CP56Time2a self, int value);
bool CP56Time2a_isSummerTime(CP56Time2a self);
void CP56Time2a_setSummerTime(CP56Time2a self, bool value);
int CP56Time2a_getDayOfMonth(CP56Time2a self);
void CP56Time2a_setDayOfMonth(CP56Time2a self, int value);
int CP56Time2a_getDayOfWeek(CP56Time2a self);
void CP56Time2a_setDayOfWeek(CP56Time2a self, int value);
int CP56Time2a_getMonth(CP56Time2a self);
void CP56Time2a_setMonth(CP56Time2a self, int value);
int CP56Time2a_getYear(CP56Time2a self);
void CP56Time2a_setYear(CP56Time2a self, int value);

#ifdef __cplusplus
}
#endif

#endif
