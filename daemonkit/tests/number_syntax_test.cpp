// The number syntax of every numeric option, as a table of texts against
// the options' kinds: unsigned counts, signed values, hexadecimal addresses.
#include "daemonkit/number_syntax.h"

#include <gtest/gtest.h>

namespace
{

using daemonkit::NumberSpec;
using daemonkit::NumberVerdict;
using daemonkit::parse_whole_number;

// Counts from 1 to 86400 with no third member given; the table expects "0x10" and "+5" to be
// rejected under it as not whole numbers, and zero to get its own message, "is zero".
constexpr NumberSpec kCount{1, 86400};         // seconds, counts
// A range below zero: under it "+5" and "-5" parse as signed values, while the same texts under
// kCount give not_number and negative.
constexpr NumberSpec kSigned{-100, 100};       // a value that may be negative
// The third member set: "0x" or "0X" followed by hex digits of either case is read, so "0x65"
// gives 101; "0x" alone and "0x1g" are not numbers.
constexpr NumberSpec kAddress{0, 65535, true}; // register address
constexpr NumberSpec kWide{0, 16777215, true}; // information object address

// One row of expectations for parse_whole_number and number_problem under a given spec.
struct WholeCase {
    const char *text;
    NumberSpec spec;
    NumberVerdict verdict;
    // Checked only when the parse is valid, so the numbers in too_large or too_small rows are
    // never compared.
    long long value;
    // Checked on every row, whatever the verdict: only a valid decimal such as "010" or "00" sets
    // it.
    bool leading_zero;
    // The exact text number_problem gives; empty when the verdict is valid, and the bound in it
    // comes from the spec, as in "at most 86400".
    const char *problem;
};

// Two rows guard against overflow: 18446744073709551617 is 2^64 + 1, which would wrap to 1 modulo
// 2^64, inside kSigned's range, yet it must still come out as too_large.
const WholeCase whole_cases[] = {
    {"600", kCount, NumberVerdict::valid, 600, false, ""},
    {"1", kCount, NumberVerdict::valid, 1, false, ""},
    {"86400", kCount, NumberVerdict::valid, 86400, false, ""},
    {"86401", kCount, NumberVerdict::too_large, 86401, false, "is too large (at most 86400)"},
    {"0", kCount, NumberVerdict::too_small, 0, false, "is zero"},
    {"-5", kCount, NumberVerdict::negative, 0, false, "is negative"},
    {"+5", kCount, NumberVerdict::not_number, 0, false, "is not a whole number"},
    {"600s", kCount, NumberVerdict::not_number, 0, false, "is not a whole number"},
    {" 5", kCount, NumberVerdict::not_number, 0, false, "is not a whole number"},
    {"5 ", kCount, NumberVerdict::not_number, 0, false, "is not a whole number"},
    {"", kCount, NumberVerdict::not_number, 0, false, "is not a whole number"},
    {"-", kSigned, NumberVerdict::not_number, 0, false, "is not a whole number"},
    {"0x10", kCount, NumberVerdict::not_number, 0, false, "is not a whole number"},
    {"1.5", kCount, NumberVerdict::not_number, 0, false, "is not a whole number"},
    // A leading zero is decimal, and flagged.
    {"010", kCount, NumberVerdict::valid, 10, true, ""},
    {"00", kSigned, NumberVerdict::valid, 0, true, ""},
    {"-5", kSigned, NumberVerdict::valid, -5, false, ""},
    {"+5", kSigned, NumberVerdict::valid, 5, false, ""},
    {"-101", kSigned, NumberVerdict::too_small, -101, false, "is too small (at least -100)"},
    {"0x65", kAddress, NumberVerdict::valid, 101, false, ""},
    {"0XfF", kAddress, NumberVerdict::valid, 255, false, ""},
    {"0x", kAddress, NumberVerdict::not_number, 0, false, "is not a whole number"},
    {"0x1g", kAddress, NumberVerdict::not_number, 0, false, "is not a whole number"},
    {"0x10000", kAddress, NumberVerdict::too_large, 65536, false, "is too large (at most 65535)"},
    {"2O1", kWide, NumberVerdict::not_number, 0, false, "is not a whole number"},
    {"16777216", kWide, NumberVerdict::too_large, 16777216, false,
     "is too large (at most 16777215)"},
    // Far beyond any range: no overflow into a valid value.
    {"99999999999999999999999", kWide, NumberVerdict::too_large, 0, false,
     "is too large (at most 16777215)"},
    {"18446744073709551617", kSigned, NumberVerdict::too_large, 0, false,
     "is too large (at most 100)"},
    {"-99999999999999999999999", kSigned, NumberVerdict::too_small, 0, false,
     "is too small (at least -100)"},
};

TEST(NumberSyntax, WholeNumbers)
{
    for (const WholeCase &c : whole_cases) {
        // Tags any failure with the row's text, so one failing row among many can be found.
        SCOPED_TRACE(c.text);
        const daemonkit::WholeNumber number = parse_whole_number(c.text, c.spec);
        EXPECT_EQ(number.verdict, c.verdict);
        if (number.verdict == NumberVerdict::valid) {
            EXPECT_EQ(number.value, c.value);
        }
        EXPECT_EQ(number.leading_zero, c.leading_zero);
        // number_problem is given the spec as well as the parsed number, because the bound it
        // names in the message comes from the spec.
        EXPECT_EQ(daemonkit::number_problem(number, c.spec), c.problem);
    }
}

// The hex flag is the second argument of parse_real_number: "0x8000" is valid only with it set,
// and "0x1p3" is rejected even then.
struct RealCase {
    const char *text;
    bool hex;
    bool valid;
    double value;
};

// Infinity, NaN and "1e999" (beyond double's range) are rejected; a trailing or leading point is
// accepted but a lone "." is not, and a comma is never a decimal point.
const RealCase real_cases[] = {
    {"80", false, true, 80},     {"-1.5", false, true, -1.5}, {"+0.25", false, true, 0.25},
    {".5", false, true, 0.5},    {"5.", false, true, 5},      {"2e3", false, true, 2000},
    {"1E-2", false, true, 0.01}, {"010", false, true, 10},    {"0x8000", true, true, 32768},
    {"-0x10", true, true, -16},  {"0x8000", false, false, 0}, {"0x1p3", true, false, 0},
    {"inf", false, false, 0},    {"nan", false, false, 0},    {"1e999", false, false, 0},
    {"", false, false, 0},       {".", false, false, 0},      {"1e", false, false, 0},
    {" 1", false, false, 0},     {"1 ", false, false, 0},     {"1,5", false, false, 0},
};

TEST(NumberSyntax, RealNumbers)
{
    for (const RealCase &c : real_cases) {
        SCOPED_TRACE(c.text);
        const daemonkit::RealNumber number = daemonkit::parse_real_number(c.text, c.hex);
        EXPECT_EQ(number.valid, c.valid);
        if (c.valid) {
            // A near-equality check, since values such as 0.01 have no exact binary form.
            EXPECT_DOUBLE_EQ(number.value, c.value);
        }
    }
}

TEST(NumberSyntax, Flags)
{
    // A text that is not one of the listed words gives nullopt rather than false; matching is
    // case-sensitive, so "On" is rejected.
    const struct {
        const char *text;
        std::optional<bool> flag;
    } cases[] = {{"1", true},          {"yes", true},       {"on", true},       {"true", true},
                 {"enabled", true},    {"0", false},        {"no", false},      {"off", false},
                 {"false", false},     {"disabled", false}, {"", std::nullopt}, {"2", std::nullopt},
                 {"On", std::nullopt}, {" 1", std::nullopt}};
    for (const auto &c : cases)
        EXPECT_EQ(daemonkit::parse_flag(c.text), c.flag) << c.text;
}

} // namespace
