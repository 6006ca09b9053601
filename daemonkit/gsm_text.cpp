/*
 * Measures text for SMS. Each UTF-8 character is decoded and classed as one septet of the GSM
 * default alphabet, as two septets through the extension escape, or as outside the alphabet, and
 * then the whole text is counted in UTF-16 units instead. sms_length gives that count and
 * encoding, sms_capacity gives the room in a number of parts, and fits_sms compares the two.
 * non_gsm_characters lists the characters that force the wider encoding, and utf8_prefix_length
 * cuts text without splitting a character.
 */
#include "gsm_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace daemonkit
{

namespace
{

// Characters of the GSM 03.38 default alphabet outside printable ASCII.
constexpr char32_t kDefaultNonAscii[] = {
    0x00A3, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, 0x00F2, 0x00C7, 0x00D8, 0x00F8,
    0x00C5, 0x00E5, 0x0394, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8, 0x03A3,
    0x0398, 0x039E, 0x00C6, 0x00E6, 0x00DF, 0x00C9, 0x00A4, 0x00A1, 0x00C4, 0x00D6,
    0x00D1, 0x00DC, 0x00A7, 0x00BF, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,
};

// Characters reached through the escape to the extension table.
constexpr char32_t kExtension[] = {0x000C, '^', '{', '}', '\\', '[', '~', ']', '|', 0x20AC};

enum class GsmClass { basic, extension, none };

GsmClass classify(char32_t c)
{
    // The extension table is tested first because most of its characters lie in printable ASCII
    // and would otherwise count as one septet instead of two.
    if (std::find(std::begin(kExtension), std::end(kExtension), c) != std::end(kExtension))
        return GsmClass::extension;
    if (c == '\n' || c == '\r')
        return GsmClass::basic;
    // The backtick is the only printable ASCII character classed as outside here.
    if (c >= 0x20 && c < 0x7F)
        return c == '`' ? GsmClass::none : GsmClass::basic;
    if (std::find(std::begin(kDefaultNonAscii), std::end(kDefaultNonAscii), c) !=
        std::end(kDefaultNonAscii))
        return GsmClass::basic;
    return GsmClass::none;
}

// Decodes one character at `text[at]`; returns its byte length, 0 for an
// invalid sequence (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t decode(std::string_view text, std::size_t at, char32_t &out)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Indexed by length: a 2-byte form below 0x80, such as C0 80, is an overlong encoding and is
    // refused.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    out = value;
    return length;
}

} // namespace

SmsLength sms_length(std::string_view text)
{
    std::size_t septets = 0;
    std::size_t ucs2_units = 0;
    bool gsm = true;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode(text, at, c);
        if (length == 0) {
            gsm = false;
            // An invalid byte counts as one unit and forces UCS-2 for the whole text.
            ucs2_units += 1;
            at += 1;
            continue;
        }
        at += length;
        // Characters above U+FFFF take a surrogate pair, which is two UTF-16 units.
        ucs2_units += c > 0xFFFF ? 2 : 1;
        switch (classify(c)) {
        case GsmClass::basic:
            septets += 1;
            break;
        case GsmClass::extension:
            // '€' costs two septets: the escape and its code.
            septets += 2;
            break;
        case GsmClass::none:
            gsm = false;
            break;
        }
    }
    return gsm ? SmsLength{septets, false} : SmsLength{ucs2_units, true};
}

std::size_t sms_capacity(unsigned parts, bool ucs2)
{
    if (parts == 0)
        return 0;
    if (parts == 1)
        return ucs2 ? 70 : 160;
    // Each part of a joined message holds less, since a header links the parts: two GSM parts hold
    // 306 septets, not 320.
    return static_cast<std::size_t>(parts) * (ucs2 ? 67 : 153);
}

bool fits_sms(std::string_view text, unsigned parts)
{
    const SmsLength length = sms_length(text);
    return length.units <= sms_capacity(parts, length.ucs2);
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t end = limit;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

std::string non_gsm_characters(std::string_view text)
{
    std::string found;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode(text, at, c);
        std::string one;
        if (length == 0) {
            char escaped[8];
            // An invalid byte cannot be shown as a character, so it is shown as its hex escape.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
            one = escaped;
            at += 1;
        } else {
            if (classify(c) != GsmClass::none) {
                at += length;
                continue;
            }
            one = std::string(text.substr(at, length));
            at += length;
        }
        // Each character is listed once: '°°' yields '°'.
        if (found.find(one) == std::string::npos)
            found += one;
    }
    return found;
}

} // namespace daemonkit
