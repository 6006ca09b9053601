// The one way numbers are written in the daemons' UCI packages.
//
// A whole number is decimal digits, with a leading '+' or '-' only where the
// option allows negative values (its minimum is below zero). "0x" followed by
// hexadecimal digits is taken only where the option allows it (register
// addresses, thresholds, information object addresses). A leading zero is not
// octal: "010" is ten. Blanks, an empty text and anything after the number
// make the text no number. A real number (thresholds) is a whole number or
// one with a fraction and an exponent: "-1.5", "2e3", ".5". On/off options
// take the words UCI packages use for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace daemonkit
{

// What an option accepts.
struct NumberSpec {
    long long min;
    long long max;
    bool hex = false; // "0x1F" is taken as well
};

enum class NumberVerdict {
    valid,
    not_number, // not written as a number of this option
    negative,   // a '-' on an option without negative values
    too_small,  // below min
    too_large,  // above max
    count
};

struct WholeNumber {
    NumberVerdict verdict = NumberVerdict::not_number;
    long long value = 0; // set when valid
    // Decimal digits with a leading zero ("010"): someone may have meant octal.
    bool leading_zero = false;
};

WholeNumber parse_whole_number(std::string_view text, const NumberSpec &spec);

// Why a text was not taken, for a warning: "is not a whole number", "is
// negative", "is zero", "is below 5", "is too large (at most 86400)". Empty
// for a valid number.
std::string number_problem(const WholeNumber &number, const NumberSpec &spec);

struct RealNumber {
    bool valid = false;
    double value = 0;
};

// A real number in decimal (optional sign, fraction, exponent), or a whole
// number in "0x" hexadecimal when `hex`; finite values only.
RealNumber parse_real_number(std::string_view text, bool hex);

// An on/off option as UCI writes them: "1", "yes", "on", "true", "enabled"
// and "0", "no", "off", "false", "disabled"; nothing for any other text.
std::optional<bool> parse_flag(std::string_view text);

} // namespace daemonkit
