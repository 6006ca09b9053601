/*
 * Writes the JSON text published for each ASDU and each link change, appending piece by piece to a
 * caller's string without a JSON library. build_payload writes the station, the sequence number
 * and the ASDU header, then one object per information object read from the view by index. The
 * members of each object depend on the type id, the quality kind and the value kind. iso_time
 * checks the CP56Time2a fields before formatting, so a tag that is no real date gives a null Time.
 * Numbers go through std::to_chars, which does not depend on the locale.
 */
#include "payload.h"

#include "daemonkit/iec_contract.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace iecwatch
{

namespace
{

// A JSON text member value: quotes, backslashes and control characters
// escaped. Only the configured station name needs it; every other text here
// is one of our own names.
void append_string(std::string &out, const std::string &text)
{
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

template <class Number> void append_number(std::string &out, Number value)
{
    // 32 bytes hold any 64-bit integer and the shortest round-trip form of a double that to_chars
    // writes without a format.
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void append_key(std::string &out, const char *key)
{
    out += '"';
    out += key;
    out += "\": ";
}

void append_bool(std::string &out, const char *key, bool value, bool last = false)
{
    // The trailing ", " is left off when `last` is set; callers pass last for the member that
    // closes the enclosing braces.
    append_key(out, key);
    out += value ? "true" : "false";
    if (!last)
        out += ", ";
}

void append_quality(std::string &out, const CS104_InformationObject &object)
{
    const uint8_t q = object.quality;
    append_key(out, "Quality");
    out += '{';
    // Counter quality has its own three bits. Every other kind shares the first four flags, with
    // Overflow added for QDS and ElapsedTimeInvalid added for protection events.
    if (object.qualityKind == CS104_QUALITY_COUNTER) {
        append_bool(out, "Invalid", q & CS104_QUALITY_INVALID);
        append_bool(out, "Carry", q & CS104_QUALITY_CARRY);
        append_bool(out, "Adjusted", q & CS104_QUALITY_ADJUSTED, true);
    } else {
        const bool qds = object.qualityKind == CS104_QUALITY_QDS;
        const bool protection = object.qualityKind == CS104_QUALITY_PROTECTION;
        append_bool(out, "Invalid", q & CS104_QUALITY_INVALID);
        append_bool(out, "NotTopical", q & CS104_QUALITY_NOT_TOPICAL);
        append_bool(out, "Substituted", q & CS104_QUALITY_SUBSTITUTED);
        // Blocked closes the object only when no kind-specific flag follows it.
        append_bool(out, "Blocked", q & CS104_QUALITY_BLOCKED, !qds && !protection);
        if (qds)
            append_bool(out, "Overflow", q & CS104_QUALITY_OVERFLOW, true);
        if (protection)
            append_bool(out, "ElapsedTimeInvalid", q & CS104_QUALITY_ELAPSED_TIME_INVALID, true);
    }
    out += '}';
}

void append_value(std::string &out, const CS104_InformationObject &object)
{
    append_key(out, "Value");
    switch (object.valueKind) {
    case CS104_VALUE_FLOAT:
        // JSON has no NaN or Infinity, so a non-finite float is written as null.
        if (std::isfinite(object.floatValue))
            append_number(out, object.floatValue);
        else
            out += "null";
        break;
    case CS104_VALUE_NORMALIZED:
        // A normalised value is the raw value divided by 32768; for example, raw 16384 gives 0.5
        // and raw -32768 gives -1. Raw keeps the integer itself.
        append_number(out, static_cast<double>(object.value) / 32768.0);
        out += ", ";
        append_key(out, "Raw");
        append_number(out, object.value);
        break;
    case CS104_VALUE_INTEGER:
    case CS104_VALUE_NONE:
        append_number(out, object.value);
        break;
    }
}

struct FlagName {
    int bit;
    const char *name;
};

// The order of each table is the order of its members in the output.
constexpr FlagName start_flags[] = {
    {CS104_START_GENERAL, "General"},
    {CS104_START_L1, "L1"},
    {CS104_START_L2, "L2"},
    {CS104_START_L3, "L3"},
    {CS104_START_EARTH_CURRENT, "EarthCurrent"},
    {CS104_START_REVERSE, "Reverse"},
};

constexpr FlagName output_flags[] = {
    {CS104_OUTPUT_GENERAL, "General"},
    {CS104_OUTPUT_L1, "L1"},
    {CS104_OUTPUT_L2, "L2"},
    {CS104_OUTPUT_L3, "L3"},
};

template <std::size_t N>
void append_flags(std::string &out, const char *key, const FlagName (&flags)[N], int64_t bits)
{
    // A flag group always follows other members, so it opens with the separator; the last flag
    // closes the group.
    out += ", ";
    append_key(out, key);
    out += '{';
    for (std::size_t i = 0; i < N; i++)
        append_bool(out, flags[i].name, (bits & flags[i].bit) != 0, i + 1 == N);
    out += '}';
}

// The members of the packed single points and the protection types beside
// Value and Quality: the change bits, the named flags, and the CP16Time2a
// under the name of what it measures (milliseconds).
void append_protection(std::string &out, int type_id, const CS104_InformationObject &object)
{
    // Types without their own key write the elapsed time as "ElapsedTime". M_PS_NA_1 returns early
    // and writes no elapsed time at all.
    const char *elapsed_key = "ElapsedTime";
    switch (type_id) {
    case M_PS_NA_1:
        out += ", \"ChangeDetection\": ";
        append_number(out, object.changeDetection);
        return;
    case M_EP_TE_1:
        append_flags(out, "Start", start_flags, object.value);
        elapsed_key = "RelayDuration";
        break;
    case M_EP_TF_1:
        append_flags(out, "OutputCircuit", output_flags, object.value);
        elapsed_key = "RelayOperatingTime";
        break;
    default:
        break;
    }
    if (object.hasElapsedTime) {
        out += ", ";
        append_key(out, elapsed_key);
        append_number(
            out, CP16Time2a_getEplapsedTimeInMs(const_cast<sCP16Time2a *>(&object.elapsedTime)));
    }
}

// "Time", "TimeInvalid" and "SummerTime" of a CP56Time2a. A tag whose fields
// are no date and time has no Time and counts as invalid.
void append_time(std::string &out, const sCP56Time2a &time, std::string &text)
{
    // `text` is a reusable buffer that iso_time overwrites; it is read only when a date came back.
    auto *tag = const_cast<sCP56Time2a *>(&time); // the getters only read
    const bool is_date = iso_time(time, text);
    append_key(out, IEC_KEY_TIME);
    if (is_date) {
        out += '"';
        out += text;
        out += "\", ";
    } else {
        out += "null, ";
    }
    // TimeInvalid is true for the tag's own invalid bit and also for fields that are no date.
    append_bool(out, IEC_KEY_TIME_INVALID, CP56Time2a_isInvalid(tag) || !is_date);
    append_bool(out, IEC_KEY_SUMMER_TIME, CP56Time2a_isSummerTime(tag), true);
}

void append_object(std::string &out, int type_id, const CS104_InformationObject &object,
                   std::string &time_text)
{
    // Member order: Address, Value, Quality if the object has any, the type-specific members, then
    // Time last; `time_text` is shared across all objects of an ASDU.
    out += "{\"Address\": ";
    append_number(out, object.address);
    out += ", ";
    append_value(out, object);
    if (object.qualityKind != CS104_QUALITY_NONE) {
        out += ", ";
        append_quality(out, object);
    }
    if (type_id == M_ST_NA_1 || type_id == M_ST_TB_1) {
        out += ", ";
        append_bool(out, "Transient", object.transient, true);
    }
    if (type_id == M_IT_NA_1 || type_id == M_IT_TB_1) {
        out += ", \"SequenceNumber\": ";
        append_number(out, object.sequenceNumber);
    }
    if (type_id == M_EI_NA_1) {
        out += ", ";
        append_bool(out, "ParameterChange", object.parameterChange, true);
    }
    append_protection(out, type_id, object);
    if (object.hasTime) {
        out += ", ";
        append_time(out, object.time, time_text);
    }
    out += '}';
}

bool leap_year(int year)
{
    // The Gregorian rule. Within the years 2000 to 2099 that iso_time accepts, it reduces to
    // divisibility by 4, since 2000 is divisible by 400.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must be 1 to 12 to index the table; iso_time's condition checks the month range
    // before it calls this, because || short-circuits.
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

} // namespace

std::string cause_text(int cause)
{
    // A null name means the library knows no name for the cause, and the number is used instead.
    if (const char *name = CS104_Cause_getName(cause))
        return name;
    return "CAUSE_" + std::to_string(cause);
}

bool iso_time(const sCP56Time2a &time, std::string &out)
{
    auto *tag = const_cast<sCP56Time2a *>(&time); // the getters only read
    // The tag stores a two-digit year, so the years run from 2000 upward; a field of 99 or less
    // keeps year at or below 2099.
    const int year = 2000 + CP56Time2a_getYear(tag), month = CP56Time2a_getMonth(tag),
              day = CP56Time2a_getDayOfMonth(tag), hour = CP56Time2a_getHour(tag),
              minute = CP56Time2a_getMinute(tag), second = CP56Time2a_getSecond(tag),
              millisecond = CP56Time2a_getMillisecond(tag);
    // Only the upper limits of hour, minute and second are checked; the millisecond field is
    // formatted as read.
    if (year > 2099 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
        hour > 23 || minute > 59 || second > 59)
        return false;
    // A tag in summer time is the station's local time, whose offset from
    // UTC the tag does not carry: it gets no zone designator.
    const char *zone = CP56Time2a_isSummerTime(tag) ? "" : "Z";
    char text[80];
    // The fixed format takes at most about 28 characters for the checked ranges, well within 80.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", year, month, day, hour,
                  minute, second, millisecond, zone);
    out = text;
    return true;
}

int build_payload(std::string &out, const std::string &station, uint64_t seq,
                  const CS104_ASDUView &view)
{
    // The whole payload is rebuilt from empty, so `out` can be the same buffer on every call.
    out.clear();
    out += "{\"station\": ";
    append_string(out, station);
    out += ", \"" IEC_KEY_SEQ "\": ";
    append_number(out, seq);
    out += ", \"asdu\": {\"TypeId\": \"";
    const char *type_name = CS104_TypeId_getName(view.typeId);
    out += type_name ? type_name : "UNKNOWN";
    out += "\", \"TypeNumber\": ";
    append_number(out, view.typeId);
    out += ", \"COT\": \"";
    out += cause_text(view.cause);
    out += "\", \"CauseNumber\": ";
    append_number(out, view.cause);
    out += ", ";
    // Test and Negative keep their trailing separators, so OriginatorAddress follows them
    // directly.
    append_bool(out, "Test", view.test);
    append_bool(out, "Negative", view.negative);
    out += "\"OriginatorAddress\": ";
    append_number(out, view.originator);
    out += ", \"CommonAddress\": ";
    append_number(out, view.commonAddress);
    out += ", ";
    append_bool(out, "Sequence", view.sequence, true);
    out += "}, \"ioas\": [";
    std::string time_text;
    int objects = 0;
    CS104_InformationObject object;
    // Objects are read by index until the view returns false; the count returned is the number of
    // objects appended.
    for (int i = 0; CS104_ASDUView_getObject(&view, i, &object); i++) {
        if (i > 0)
            out += ", ";
        append_object(out, view.typeId, object, time_text);
        objects++;
    }
    out += "]}";
    return objects;
}

void build_link_payload(std::string &out, const std::string &station, uint64_t seq, bool up,
                        const char *reason)
{
    // An up message carries only station, seq and link; a down message adds the reason.
    out.clear();
    out += "{\"" IEC_KEY_STATION "\": ";
    append_string(out, station);
    out += ", \"" IEC_KEY_SEQ "\": ";
    append_number(out, seq);
    out += ", \"" IEC_KEY_LINK "\": ";
    if (up) {
        out += "\"" IEC_LINK_UP "\"}";
        return;
    }
    out += "\"" IEC_LINK_DOWN "\", \"" IEC_KEY_REASON "\": ";
    // A null reason is written as an empty string.
    append_string(out, reason ? reason : "");
    out += '}';
}

} // namespace iecwatch
