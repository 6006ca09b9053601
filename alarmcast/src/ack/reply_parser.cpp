/*
 * Parses smstools3's received-SMS files into sender and text, and reads acknowledgement replies
 * and telephone numbers. parse_incoming_sms reads header lines with take_line and header_value up
 * to the empty line, then takes the rest as the text and converts it to ASCII when the Alphabet
 * header starts with "UCS". parse_ack_text then reads the word and the reference from such a text,
 * and same_telephone compares a From value with a configured number through telephone_key.
 */
#include "ack/reply_parser.h"

#include <cctype>

namespace
{

bool is_blank(char c)
{
    // Only these four count as blanks; other characters, a form feed for example, stay in the
    // text.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The next line of `rest` without its line end (LF or CR LF); `rest` moves
// past it. Empty when `rest` has no line end left.
std::optional<std::string_view> take_line(std::string_view &rest)
{
    // Example: "From: 1\r\nX" gives "From: 1" and leaves "X" in rest; that last "X", having no
    // '\n', yields no line and is not consumed.
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// The value of header `name` in `line` ("Name: value"), blanks trimmed.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name)
{
    // The name must match exactly, case included, and be followed at once by ':'. "From : 1" and
    // "Fromage: x" do not match, "From: 49 " gives "49", and "From:" gives an empty value.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
        line[name.size()] != ':')
        return std::nullopt;
    return trim(line.substr(name.size() + 1));
}

// UCS-2, big endian: ASCII stays, everything else becomes '?'.
std::string ucs2_to_ascii(std::string_view bytes)
{
    std::string text;
    // The bytes are read in big-endian pairs, and an odd last byte is dropped. Example: 00 41 00
    // FF gives "A?".
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto high = static_cast<unsigned char>(bytes[i]);
        const auto low = static_cast<unsigned char>(bytes[i + 1]);
        text.push_back(high == 0 && low < 0x80 ? static_cast<char>(low) : '?');
    }
    return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The digits that identify a telephone, or empty when `number` is not one.
std::string telephone_key(std::string_view number)
{
    std::string digits;
    bool plus = false;
    for (const char c : number) {
        if (c == ' ' || c == '\t' || c == '-' || c == '/' || c == '(' || c == ')')
            continue;
        // A '+' is accepted only once and only before the first digit; any later '+' fails the
        // digit check below and empties the key.
        if (c == '+' && digits.empty() && !plus) {
            plus = true;
            continue;
        }
        if (c < '0' || c > '9')
            return {};
        digits.push_back(c);
    }
    // Example: "0049-172-1234567" becomes "00491721234567" and then "491721234567", the same as
    // "+49 172 1234567". After a '+', a leading "00" stays, and "00" on its own also stays.
    if (!plus && digits.size() > 2 && digits.compare(0, 2, "00") == 0)
        digits.erase(0, 2);
    return digits;
}

} // namespace

std::optional<IncomingSms> parse_incoming_sms(std::string_view file)
{
    // The size is checked before any parsing; read_settled hands over up to one byte more than the
    // limit so that an oversized file ends up here.
    if (file.size() > kMaxReplyFileBytes)
        return std::nullopt;
    IncomingSms sms;
    bool ucs2 = false;
    bool have_from = false;
    std::string_view rest = file;
    for (;;) {
        const std::optional<std::string_view> line = take_line(rest);
        // A file that ends among its headers, without the empty line, is not an SMS.
        if (!line)
            return std::nullopt; // the headers never ended
        if (line->empty())
            break;
        // A From header with an empty value is passed over and does not clear an earlier one; a
        // later From with a value replaces an earlier one.
        if (const auto from = header_value(*line, "From"); from && !from->empty()) {
            sms.from.assign(*from);
            have_from = true;
        } else if (const auto alphabet = header_value(*line, "Alphabet")) {
            // smsd looks at the first three characters only: UCS2, UCS-2, ...
            ucs2 = alphabet->substr(0, 3) == "UCS";
        }
    }
    if (!have_from)
        return std::nullopt;
    // The text is everything after the empty line, line ends included, with no trimming.
    sms.text = ucs2 ? ucs2_to_ascii(rest) : std::string(rest);
    return sms;
}

std::optional<uint32_t> parse_ack_text(std::string_view text, std::string_view word)
{
    // Example: with the word "ack", " Ack: 17\n" trims to "Ack: 17", the word matches, ": 17"
    // becomes "17", and the result is 17. "ack17" also gives 17, while "ACKNOWLEDGE 5" fails at
    // the digit check.
    text = trim(text);
    if (word.empty() || text.size() < word.size() ||
        !equal_ignoring_case(text.substr(0, word.size()), word))
        return std::nullopt;
    text = trim(text.substr(word.size()));
    if (!text.empty() && text.front() == ':')
        text = trim(text.substr(1));
    // At most four digits are accepted, so "0017" gives 17, "00017" is refused, and the sum below
    // cannot overflow.
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    uint32_t reference = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        reference = reference * 10 + static_cast<uint32_t>(c - '0');
    }
    // Zero is refused, whether written "0" or "0000".
    if (reference == 0 || reference > kMaxAlertReference)
        return std::nullopt;
    return reference;
}

bool usable_ack_word(std::string_view word)
{
    if (word.empty() || word.size() > 16)
        return false;
    for (const char c : word)
        if (!std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool same_telephone(std::string_view a, std::string_view b)
{
    const std::string key = telephone_key(a);
    // A number that yields no key, because it has another character or no digits, matches nothing,
    // not even another such number.
    return !key.empty() && key == telephone_key(b);
}
