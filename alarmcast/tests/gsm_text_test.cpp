// SMS length counting: GSM 03.38 septets with the extension table, UCS-2
// for anything else, and the capacity of concatenated parts.
#include "protection/gsm_text.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct LengthCase {
    const char *name;
    std::string text;
    // Septets when `ucs2` is false, UTF-16 code units when it is true.
    std::size_t units;
    bool ucs2;
};

TEST(GsmText, CountsSeptetsOrUcs2Units)
{
    // For example, eight extension characters count two septets each, giving 16. "Schalter
    // geöffnet ÄÜß" is 8+1+8+1+3 = 21 septets. In UCS-2, each invalid or stray byte counts as one
    // unit, and a character beyond U+FFFF counts as two.
    const LengthCase cases[] = {
        {"empty", "", 0, false},
        {"plain ASCII", "Breaker Q1 open", 15, false},
        {"line feed and CR are basic", "a\nb\r", 4, false},
        {"@ $ _ are basic", "@$_", 3, false},
        {"extension characters take two", "[]{}~^|\\", 16, false},
        {"euro sign is an extension", "5 \xE2\x82\xAC", 4, false},
        {"form feed is an extension", "\f", 2, false},
        {"German umlauts are basic",
         "Schalter ge\xC3\xB6"
         "ffnet \xC3\x84\xC3\x9C\xC3\x9F",
         21, false},
        {"Greek capitals of the table", "\xCE\x94\xCE\xA9", 2, false},
        {"backtick forces UCS-2", "a`b", 3, true},
        {"accented e outside the table forces UCS-2", "caf\xC3\xAA", 4, true},
        {"Cyrillic counts per character", "\xD0\x9F\xD1\x80\xD0\xB8", 3, true},
        {"extension char counts one in UCS-2", "\xD0\x9F{", 2, true},
        {"beyond U+FFFF takes a surrogate pair", "a\xF0\x9F\x94\xA5", 3, true},
        {"invalid byte counts one unit",
         "a\xFF"
         "b",
         3, true},
        {"truncated sequence", "a\xC3", 2, true},
        {"overlong encoding is invalid", "\xC0\xAF", 2, true},
        {"encoded surrogate is invalid", "\xED\xA0\x80", 3, true},
        {"tab is no GSM character", "a\tb", 3, true},
    };
    for (const LengthCase &c : cases) {
        const SmsLength length = sms_length(c.text);
        EXPECT_EQ(length.units, c.units) << c.name;
        EXPECT_EQ(length.ucs2, c.ucs2) << c.name;
    }
}

TEST(GsmText, CapacityOfParts)
{
    struct Case {
        unsigned parts;
        bool ucs2;
        std::size_t capacity;
    } const cases[] = {
        {0, false, 0}, {1, false, 160}, {2, false, 306}, {7, false, 1071},
        {1, true, 70}, {2, true, 134},  {3, true, 201},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sms_capacity(c.parts, c.ucs2), c.capacity) << c.parts << " " << c.ucs2;
}

TEST(GsmText, FitsAtTheLimitNotBeyond)
{
    EXPECT_TRUE(fits_sms(std::string(160, 'a'), 1));
    EXPECT_FALSE(fits_sms(std::string(161, 'a'), 1));
    EXPECT_TRUE(fits_sms(std::string(158, 'a') + "{", 1));  // 160 septets
    EXPECT_FALSE(fits_sms(std::string(159, 'a') + "{", 1)); // 161 septets
    std::string cyrillic;
    for (int i = 0; i < 70; ++i)
        cyrillic += "\xD0\x96";
    EXPECT_TRUE(fits_sms(cyrillic, 1));
    EXPECT_FALSE(fits_sms(cyrillic + "a", 1));
    // 71 UCS-2 units exceed one part's 70 but fit the 134 of two.
    EXPECT_TRUE(fits_sms(cyrillic + "a", 2));
    // One character outside the alphabet turns 100 septets into 101 units.
    EXPECT_TRUE(fits_sms(std::string(100, 'a'), 1));
    EXPECT_FALSE(fits_sms(std::string(100, 'a') + "`", 1));
}

TEST(GsmText, Utf8PrefixEndsOnACharacter)
{
    const std::string text = "a\xC3\xB6\xE2\x82\xAC"; // a, ö, €
    // The limit counts bytes. A limit of 5 cuts into the three-byte euro sign at bytes 3 to 5, so
    // the prefix stops at 3, and a limit of 2 cuts into ö, so it stops at 1.
    EXPECT_EQ(utf8_prefix_length(text, 10), 6u);
    EXPECT_EQ(utf8_prefix_length(text, 6), 6u);
    EXPECT_EQ(utf8_prefix_length(text, 5), 3u);
    EXPECT_EQ(utf8_prefix_length(text, 4), 3u);
    EXPECT_EQ(utf8_prefix_length(text, 2), 1u);
    EXPECT_EQ(utf8_prefix_length(text, 0), 0u);
}

} // namespace
