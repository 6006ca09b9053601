// SMS length counting: GSM 03.38 septets with the extension table, UCS-2
// for anything else, and the capacity of concatenated parts.
#include "daemonkit/gsm_text.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace daemonkit;

// What sms_length must say: so many GSM septets, or so many UCS-2 units.
struct Expected {
    // units counts GSM septets when ucs2 is false and UCS-2 units when it is true.
    std::size_t units;
    bool ucs2;
};

Expected septets(std::size_t units)
{
    return {units, false};
}

Expected ucs2_units(std::size_t units)
{
    return {units, true};
}

struct LengthCase {
    const char *name;
    std::string text;
    Expected expected;
};

// Extension characters take two septets each, so the eight of "[]{}~^|\\" take 16; one character
// outside the alphabet turns the whole text to UCS-2, where every character, extension ones
// included, counts one unit, one beyond U+FFFF counts two, and each invalid byte counts one, so
// the encoded surrogate gives 3.
TEST(GsmText, CountsSeptetsOrUcs2Units)
{
    const LengthCase cases[] = {
        {"empty", "", septets(0)},
        {"plain ASCII", "Breaker Q1 open", septets(15)},
        {"line feed and CR are basic", "a\nb\r", septets(4)},
        {"@ $ _ are basic", "@$_", septets(3)},
        {"extension characters take two", "[]{}~^|\\", septets(16)},
        {"euro sign is an extension", "5 \xE2\x82\xAC", septets(4)},
        {"form feed is an extension", "\f", septets(2)},
        {"German umlauts are basic",
         "Schalter ge\xC3\xB6"
         "ffnet \xC3\x84\xC3\x9C\xC3\x9F",
         septets(21)},
        {"Greek capitals of the table", "\xCE\x94\xCE\xA9", septets(2)},
        {"backtick forces UCS-2", "a`b", ucs2_units(3)},
        {"accented e outside the table forces UCS-2", "caf\xC3\xAA", ucs2_units(4)},
        {"Cyrillic counts per character", "\xD0\x9F\xD1\x80\xD0\xB8", ucs2_units(3)},
        {"extension char counts one in UCS-2", "\xD0\x9F{", ucs2_units(2)},
        {"beyond U+FFFF takes a surrogate pair", "a\xF0\x9F\x94\xA5", ucs2_units(3)},
        {"invalid byte counts one unit",
         "a\xFF"
         "b",
         ucs2_units(3)},
        {"truncated sequence", "a\xC3", ucs2_units(2)},
        {"overlong encoding is invalid", "\xC0\xAF", ucs2_units(2)},
        {"encoded surrogate is invalid", "\xED\xA0\x80", ucs2_units(3)},
        {"tab is no GSM character", "a\tb", ucs2_units(3)},
    };
    for (const LengthCase &c : cases) {
        const SmsLength length = sms_length(c.text);
        EXPECT_EQ(length.units, c.expected.units) << c.name;
        EXPECT_EQ(length.ucs2, c.expected.ucs2) << c.name;
    }
}

// One part holds 160 septets or 70 units; concatenated parts hold 153 septets (306 / 2, 1071 / 7)
// or 67 units each (134 / 2, 201 / 3); zero parts hold nothing.
TEST(GsmText, CapacityOfParts)
{
    struct Case {
        unsigned parts;
        bool ucs2;
        std::size_t capacity;
    } const cases[] = {
        {.parts = 0, .ucs2 = false, .capacity = 0},   {.parts = 1, .ucs2 = false, .capacity = 160},
        {.parts = 2, .ucs2 = false, .capacity = 306}, {.parts = 7, .ucs2 = false, .capacity = 1071},
        {.parts = 1, .ucs2 = true, .capacity = 70},   {.parts = 2, .ucs2 = true, .capacity = 134},
        {.parts = 3, .ucs2 = true, .capacity = 201},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sms_capacity(c.parts, c.ucs2), c.capacity) << c.parts << " " << c.ucs2;
}

TEST(GsmText, FitsAtTheLimitNotBeyond)
{
    EXPECT_TRUE(fits_sms(std::string(160, 'a'), 1));
    EXPECT_FALSE(fits_sms(std::string(161, 'a'), 1));
    // 158 plain characters plus one extension character of two septets reach exactly 160.
    EXPECT_TRUE(fits_sms(std::string(158, 'a') + "{", 1));  // 160 septets
    EXPECT_FALSE(fits_sms(std::string(159, 'a') + "{", 1)); // 161 septets
    std::string cyrillic;
    for (int i = 0; i < 70; ++i)
        cyrillic += "\xD0\x96";
    EXPECT_TRUE(fits_sms(cyrillic, 1));
    EXPECT_FALSE(fits_sms(cyrillic + "a", 1));
    // 71 UCS-2 units exceed the 70 of one part but fit in the 134 of two.
    EXPECT_TRUE(fits_sms(cyrillic + "a", 2));
    // One character outside the alphabet turns 100 septets into 101 units.
    EXPECT_TRUE(fits_sms(std::string(100, 'a'), 1));
    EXPECT_FALSE(fits_sms(std::string(100, 'a') + "`", 1));
}

// The text is 1 + 2 + 3 = 6 bytes; a limit of 5 would split the three-byte character starting at
// byte 3, so 3 is returned, and a limit of 2 would split the two-byte one, so 1.
TEST(GsmText, Utf8PrefixEndsOnACharacter)
{
    const std::string text = "a\xC3\xB6\xE2\x82\xAC"; // a, ö, €
    EXPECT_EQ(utf8_prefix_length(text, 10), 6u);
    EXPECT_EQ(utf8_prefix_length(text, 6), 6u);
    EXPECT_EQ(utf8_prefix_length(text, 5), 3u);
    EXPECT_EQ(utf8_prefix_length(text, 4), 3u);
    EXPECT_EQ(utf8_prefix_length(text, 2), 1u);
    EXPECT_EQ(utf8_prefix_length(text, 0), 0u);
}

} // namespace

namespace
{

// What the SMS daemon cannot send in the GSM alphabet: dropped ("–", "≥") or
// written as a look-alike ("°" becomes "o").
TEST(GsmText, CharactersOutsideTheAlphabet)
{
    // Each outside character is listed once, in order of first appearance, so the repeated dash
    // shows once; braces and the euro sign are extension characters and count as inside, and an
    // invalid byte is written as the escape text "\xFF".
    const struct {
        const char *text;
        const char *outside;
    } cases[] = {
        {"Breaker Q1 open", ""},
        {"Temp \xE2\x89\xA5 80\xC2\xB0"
         "C \xE2\x80\x93 \xE2\x80\x93 check",
         "\xE2\x89\xA5\xC2\xB0\xE2\x80\x93"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC {x}", ""},
        {"`quoted`", "`"},
        {"bad \xFF byte", "\\xFF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(daemonkit::non_gsm_characters(c.text), c.outside) << c.text;
}

} // namespace
