/*
 * Builds JSON text in a single string. append_json_string writes text as a quoted JSON string: it
 * keeps well-formed UTF-8, replaces each malformed byte with U+FFFD and escapes quotes,
 * backslashes and control bytes. JsonWriter puts the comma and the key in front of each value
 * through begin_value. The writer only tracks whether the open container has a member yet, so
 * callers must pair each open with its close and give keys only inside objects.
 */
#include "mqtt/json_writer.h"

#include <cstdio>

namespace
{

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
// Overlong forms, surrogates and code points above U+10FFFF are refused.
std::size_t utf8_sequence(std::string_view s)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // These are the bounds for the second byte. Narrowing them after E0, ED, F0 and F4 is what
    // rejects overlong forms, surrogates and values above U+10FFFF. For example, E0 80 80 fails
    // because 0x80 is below 0xA0.
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // Too few bytes left counts as malformed, so a sequence cut off at the end of the text gets
    // replaced.
    if (s.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

} // namespace

void append_json_string(std::string &out, std::string_view text)
{
    out += '"';
    // Bytes that stand for themselves are copied in runs, not one by one.
    std::size_t run = 0;
    std::size_t at = 0;
    // Appends the pending run of plain bytes, from run up to at.
    const auto flush = [&] { out.append(text.data() + run, at - run); };
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            ++at;
            continue;
        }
        // A byte of 0x80 or more is checked as a whole sequence and, when valid, joins the run. A
        // bad lead or continuation byte gives 0, and only that one byte is replaced, so the next
        // byte is tried afresh.
        const std::size_t length = c >= 0x80 ? utf8_sequence(text.substr(at)) : 1;
        if (c >= 0x80 && length > 0) {
            at += length;
            continue;
        }
        flush();
        if (length == 0)
            out += kReplacement;
        else if (c == '"' || c == '\\')
            (out += '\\') += static_cast<char>(c);
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
        // The next run starts just after the byte that was escaped or replaced.
        run = ++at;
    }
    flush();
    out += '"';
}

void JsonWriter::begin_value(std::string_view key)
{
    // A comma precedes every value except the first in its container. An empty key writes no name,
    // as inside an array.
    if (!first_)
        out_ += ',';
    first_ = false;
    if (!key.empty()) {
        append_json_string(out_, key);
        out_ += ':';
    }
}

JsonWriter &JsonWriter::open_object(std::string_view key)
{
    begin_value(key);
    out_ += '{';
    // The new container starts without members, so its first value gets no comma.
    first_ = true;
    return *this;
}

JsonWriter &JsonWriter::close_object()
{
    out_ += '}';
    // After a close, the container counts as a written member of its parent, so the parent's next
    // value gets a comma.
    first_ = false;
    return *this;
}

JsonWriter &JsonWriter::open_array(std::string_view key)
{
    begin_value(key);
    out_ += '[';
    first_ = true;
    return *this;
}

JsonWriter &JsonWriter::close_array()
{
    out_ += ']';
    first_ = false;
    return *this;
}

JsonWriter &JsonWriter::text(std::string_view key, std::string_view value)
{
    begin_value(key);
    append_json_string(out_, value);
    return *this;
}

JsonWriter &JsonWriter::number(std::string_view key, int64_t value)
{
    begin_value(key);
    out_ += std::to_string(value);
    return *this;
}

JsonWriter &JsonWriter::unsigned_number(std::string_view key, uint64_t value)
{
    begin_value(key);
    out_ += std::to_string(value);
    return *this;
}

JsonWriter &JsonWriter::boolean(std::string_view key, bool value)
{
    begin_value(key);
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::raw(std::string_view key, std::string_view json)
{
    begin_value(key);
    out_ += json;
    return *this;
}
