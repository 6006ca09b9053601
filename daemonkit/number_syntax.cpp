/*
 * Parses the numbers and on/off words of configuration options. A whole number goes through a sign
 * check, an optional "0x" prefix and read_magnitude, which adds up digits with saturation so that
 * a text of any length is judged without overflow. The verdict then compares the signed value with
 * the spec's limits, and number_problem turns that verdict into warning text. A real number is
 * checked against a decimal grammar by hand before strtod converts it, and a hexadecimal real goes
 * through the same digit reader. parse_flag compares exact, case-sensitive words.
 */
#include "number_syntax.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace daemonkit
{
namespace
{

int digit_value(char c, int base)
{
    // Starting at `base` makes every non-digit fail the check below. Letters pass only in base 16:
    // 'a' in base 10 gives 10, which is not below 10, so the result is -1.
    int value = base;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

bool has_hex_prefix(std::string_view text)
{
    // Needs at least two characters, so "0" alone stays decimal; the callers strip the two prefix
    // characters themselves.
    return text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The magnitude of `digits` in `base`, saturated at `limit` + 1; false when
// there are no digits or a character is not one.
bool read_magnitude(std::string_view digits, int base, unsigned long long limit,
                    unsigned long long &out)
{
    if (digits.empty())
        return false;
    unsigned long long value = 0;
    for (char c : digits) {
        const int digit = digit_value(c, base);
        if (digit < 0)
            return false;
        // Multiplies only while value*base cannot pass limit, so the sum is at most limit plus one
        // digit. Otherwise the value is pinned at limit+1, and it stays there for every later
        // digit because limit+1 exceeds limit/base.
        if (value <= limit / static_cast<unsigned>(base))
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        else
            value = limit + 1;
    }
    out = value;
    return true;
}

} // namespace

WholeNumber parse_whole_number(std::string_view text, const NumberSpec &spec)
{
    WholeNumber number;
    bool minus = false;
    // A '+' is taken only on options with negative values; elsewhere the text is no number. A '-'
    // on such an option is still read, so "-5" is reported as negative but "-x" as no number.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        minus = text[0] == '-';
        if (!minus && spec.min >= 0)
            return number;
        text.remove_prefix(1);
    }
    int base = 10;
    if (spec.hex && has_hex_prefix(text)) {
        base = 16;
        text.remove_prefix(2);
    }
    // Beyond this every value is out of range anyway; no overflow below it.
    const unsigned long long limit = 1ULL << 62;
    unsigned long long magnitude = 0;
    if (!read_magnitude(text, base, limit, magnitude))
        return number;
    // "007" is flagged, but "0" alone and any "0x" text are not.
    number.leading_zero = base == 10 && text.size() > 1 && text[0] == '0';
    if (minus && spec.min >= 0) {
        number.verdict = NumberVerdict::negative;
        return number;
    }
    if (magnitude > limit) {
        number.verdict = minus ? NumberVerdict::too_small : NumberVerdict::too_large;
        return number;
    }
    // This cast cannot overflow because magnitude is at most 2^62 here.
    const long long value =
        minus ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (value < spec.min)
        number.verdict = NumberVerdict::too_small;
    else if (value > spec.max)
        number.verdict = NumberVerdict::too_large;
    else
        number.verdict = NumberVerdict::valid;
    // The value is kept even when it is out of range, so number_problem can word zero apart from
    // other small values. On the path above 2^62 it stays 0.
    number.value = value;
    return number;
}

std::string number_problem(const WholeNumber &number, const NumberSpec &spec)
{
    switch (number.verdict) {
    case NumberVerdict::valid:
    // `count` is not a verdict that a parse returns; it gets no text, like any value outside the
    // enumerators below.
    case NumberVerdict::count:
        return {};
    case NumberVerdict::not_number:
        return "is not a whole number";
    case NumberVerdict::negative:
        return "is negative";
    case NumberVerdict::too_small:
        // With a minimum of 1, too_small can only mean 0, because a '-' on such an option yields
        // `negative` first.
        if (number.value == 0 && spec.min == 1)
            return "is zero";
        return "is too small (at least " + std::to_string(spec.min) + ")";
    case NumberVerdict::too_large:
        return "is too large (at most " + std::to_string(spec.max) + ")";
    }
    return {};
}

RealNumber parse_real_number(std::string_view text, bool hex)
{
    RealNumber number;
    std::string_view rest = text;
    bool minus = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        minus = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (hex && has_hex_prefix(rest)) {
        unsigned long long magnitude = 0;
        const unsigned long long limit = 1ULL << 53; // exact in a double
        // A hexadecimal value above 2^53 is refused rather than rounded.
        if (!read_magnitude(rest.substr(2), 16, limit, magnitude) || magnitude > limit)
            return number;
        const double value = static_cast<double>(magnitude);
        return {true, minus ? -value : value};
    }
    // [digits][.digits][e[sign]digits] with a digit before or after the point.
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9')
            ++at;
        return at - from;
    };
    // `mantissa` counts the digits on both sides of the point, so "5." and ".5" pass but "." alone
    // does not.
    std::size_t mantissa = digits();
    if (at < rest.size() && rest[at] == '.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0)
        return number;
    if (at < rest.size() && (rest[at] == 'e' || rest[at] == 'E')) {
        ++at;
        if (at < rest.size() && (rest[at] == '+' || rest[at] == '-'))
            ++at;
        // An exponent needs at least one digit: "2e" and "2e+" are no number.
        if (digits() == 0)
            return number;
    }
    // Trailing text, blanks or a second point leave `at` short of the end. Without `hex`, "0x10"
    // stops at the 'x'.
    if (at != rest.size())
        return number;
    // strtod needs a terminated string, which a view need not be. The copy keeps the sign, which
    // strtod reads itself.
    const std::string copy(text);
    const double value = std::strtod(copy.c_str(), nullptr);
    // An exponent that is too large, such as "1e999", gives infinity, which is refused.
    if (!std::isfinite(value))
        return number;
    return {true, value};
}

std::optional<bool> parse_flag(std::string_view text)
{
    // The comparisons are exact and case-sensitive: "Yes" or " 1" give nothing.
    for (std::string_view on : {"1", "yes", "on", "true", "enabled"})
        if (text == on)
            return true;
    for (std::string_view off : {"0", "no", "off", "false", "disabled"})
        if (text == off)
            return false;
    return std::nullopt;
}

} // namespace daemonkit
