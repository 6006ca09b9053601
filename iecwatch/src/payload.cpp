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
    if (object.qualityKind == CS104_QUALITY_COUNTER) {
        append_bool(out, "Invalid", q & CS104_QUALITY_INVALID);
        append_bool(out, "Carry", q & CS104_QUALITY_CARRY);
        append_bool(out, "Adjusted", q & CS104_QUALITY_ADJUSTED, true);
    } else {
        const bool qds = object.qualityKind == CS104_QUALITY_QDS;
        append_bool(out, "Invalid", q & CS104_QUALITY_INVALID);
        append_bool(out, "NotTopical", q & CS104_QUALITY_NOT_TOPICAL);
        append_bool(out, "Substituted", q & CS104_QUALITY_SUBSTITUTED);
        append_bool(out, "Blocked", q & CS104_QUALITY_BLOCKED, !qds);
        if (qds)
            append_bool(out, "Overflow", q & CS104_QUALITY_OVERFLOW, true);
    }
    out += '}';
}

void append_value(std::string &out, const CS104_InformationObject &object)
{
    append_key(out, "Value");
    switch (object.valueKind) {
    case CS104_VALUE_FLOAT:
        if (std::isfinite(object.floatValue))
            append_number(out, object.floatValue);
        else
            out += "null";
        break;
    case CS104_VALUE_NORMALIZED:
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

void append_object(std::string &out, int type_id, const CS104_InformationObject &object,
                   std::string &time_text)
{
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
    if (object.hasTime) {
        out += ", \"Time\": ";
        if (iso_time(object.time, time_text)) {
            out += '"';
            out += time_text;
            out += '"';
        } else {
            out += "null";
        }
        out += ", ";
        append_bool(out, "TimeInvalid",
                    CP56Time2a_isInvalid(const_cast<sCP56Time2a *>(&object.time)), true);
    }
    out += '}';
}

bool leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

} // namespace

std::string cause_text(int cause)
{
    if (const char *name = CS104_Cause_getName(cause))
        return name;
    return "CAUSE_" + std::to_string(cause);
}

bool iso_time(const sCP56Time2a &time, std::string &out)
{
    auto *tag = const_cast<sCP56Time2a *>(&time); // the getters only read
    const int year = 2000 + CP56Time2a_getYear(tag), month = CP56Time2a_getMonth(tag),
              day = CP56Time2a_getDayOfMonth(tag), hour = CP56Time2a_getHour(tag),
              minute = CP56Time2a_getMinute(tag), second = CP56Time2a_getSecond(tag),
              millisecond = CP56Time2a_getMillisecond(tag);
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour,
                  minute, second, millisecond);
    out = text;
    return true;
}

int build_payload(std::string &out, const std::string &station, uint64_t seq,
                  const CS104_ASDUView &view)
{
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
    append_string(out, reason ? reason : "");
    out += '}';
}

} // namespace iecwatch
