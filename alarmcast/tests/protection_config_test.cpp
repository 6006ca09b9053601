// Checking the flood protection options: what turns a protection on, what
// is reported, and the lines of the start-up listing.
#include "protection/protection_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The options of one case, and the settings and warnings they give: a
// setting left out is that of no option set.
struct OptionCase {
    const char *name;
    ProtectionOptions options;
    // 0 means the rate limit is off; every case with a rate limit warning expects it.
    unsigned sms_limit = 0;
    // In milliseconds, while the options are given in seconds, so "600" reads as 600000.
    int64_t window_ms = 0;
    // One part is the value with digest_parts unset, and also the value whenever the rate limit is
    // off.
    unsigned parts = 1;
    int64_t holdoff_ms = 0;
    int64_t iec_ms = 0;
    int64_t modbus_ms = 0;
    // Compared as a whole, so the count, the order and the exact wording of the warnings all
    // matter.
    std::vector<std::string> warnings = {};
};

// Positional shorthand for ProtectionOptions, in its field order: limit, window, parts, hold-off,
// IEC timeout, Modbus timeout, recipients. A null field is an option that is not set.
ProtectionOptions opts(const char *limit, const char *window, const char *parts,
                       const char *holdoff = nullptr, const char *iec = nullptr,
                       const char *modbus = nullptr, const char *recipients = nullptr)
{
    return ProtectionOptions{limit, window, parts, holdoff, iec, modbus, recipients};
}

TEST(ProtectionConfig, ValidValuesTurnProtectionsOnBadOnesAreReported)
{
    // Only a plain decimal number within its bound is taken. Leading blanks, units, hexadecimal,
    // the empty string and "-0" are refused, and a number too big for any integer is reported as
    // too large rather than as text. The bounds 1000, 86400 and 7 are inclusive. One bad rate
    // limit option turns the whole rate limit off and leaves limit, window and parts at their
    // defaults, even where the other options are valid. The hold-off and each watchdog stand on
    // their own. A recipient list of only commas counts as unset.
    const OptionCase cases[] = {
        {.name = "nothing set", .options = {}},
        {.name = "rate limit with the default part",
         .options = {.sms_limit = "10", .sms_limit_window = "600"},
         .sms_limit = 10,
         .window_ms = 600000},
        {.name = "rate limit with three parts",
         .options = {.sms_limit = "1", .sms_limit_window = "1", .digest_parts = "3"},
         .sms_limit = 1,
         .window_ms = 1000,
         .parts = 3},
        {.name = "upper bounds",
         .options = {.sms_limit = "1000", .sms_limit_window = "86400", .digest_parts = "7"},
         .sms_limit = 1000,
         .window_ms = 86400000,
         .parts = 7},
        {.name = "zero limit",
         .options = {.sms_limit = "0", .sms_limit_window = "600"},
         .warnings = {"sms_limit '0' is zero: rate limit off"}},
        {.name = "negative window",
         .options = {.sms_limit = "10", .sms_limit_window = "-600"},
         .warnings = {"sms_limit_window '-600' is negative: rate limit off"}},
        {.name = "minus zero is negative",
         .options = {.sms_limit = "10", .sms_limit_window = "-0"},
         .warnings = {"sms_limit_window '-0' is negative: rate limit off"}},
        {.name = "text",
         .options = {.sms_limit = "ten", .sms_limit_window = "600"},
         .warnings = {"sms_limit 'ten' is not a whole number: rate limit off"}},
        {.name = "unit after the number",
         .options = {.sms_limit = "10", .sms_limit_window = "10m"},
         .warnings = {"sms_limit_window '10m' is not a whole number: rate limit off"}},
        {.name = "hexadecimal",
         .options = {.sms_limit = "0x10", .sms_limit_window = "600"},
         .warnings = {"sms_limit '0x10' is not a whole number: rate limit off"}},
        {.name = "empty",
         .options = {.sms_limit = "", .sms_limit_window = "600"},
         .warnings = {"sms_limit '' is not a whole number: rate limit off"}},
        {.name = "blank around",
         .options = {.sms_limit = " 10", .sms_limit_window = "600"},
         .warnings = {"sms_limit ' 10' is not a whole number: rate limit off"}},
        {.name = "above the bound",
         .options = {.sms_limit = "1001", .sms_limit_window = "600", .digest_parts = "8"},
         .warnings = {"sms_limit '1001' is too large (at most 1000): rate limit off",
                      "digest_parts '8' is too large (at most 7): rate limit off"}},
        {.name = "beyond long",
         .options = {.sms_limit = "99999999999999999999999", .sms_limit_window = "600"},
         .warnings =
             {"sms_limit '99999999999999999999999' is too large (at most 1000): rate limit off"}},
        {.name = "bad digest_parts keeps the rate limit off",
         .options = {.sms_limit = "10", .sms_limit_window = "600", .digest_parts = "0"},
         .warnings = {"digest_parts '0' is zero: rate limit off"}},
        {.name = "limit without window",
         .options = {.sms_limit = "10"},
         .warnings = {"sms_limit needs sms_limit_window: rate limit off"}},
        {.name = "window without limit",
         .options = {.sms_limit_window = "600"},
         .warnings = {"sms_limit_window needs sms_limit: rate limit off"}},
        {.name = "parts alone",
         .options = {.digest_parts = "2"},
         .warnings = {"digest_parts is set without sms_limit: no effect"}},
        {.name = "hold-off alone", .options = {.chatter_holdoff = "30"}, .holdoff_ms = 30000},
        {.name = "bad hold-off",
         .options = {.sms_limit = "10", .sms_limit_window = "600", .chatter_holdoff = "-1"},
         .sms_limit = 10,
         .window_ms = 600000,
         .warnings = {"chatter_holdoff '-1' is negative: chatter hold-off off"}},
        {.name = "both watchdogs",
         .options = {.iec_silence_timeout = "300",
                     .modbus_silence_timeout = "120",
                     .silence_recipient = "1,2"},
         .iec_ms = 300000,
         .modbus_ms = 120000},
        {.name = "one watchdog bad, the other on",
         .options = {.iec_silence_timeout = "5min",
                     .modbus_silence_timeout = "120",
                     .silence_recipient = "1"},
         .modbus_ms = 120000,
         .warnings =
             {"iec_silence_timeout '5min' is not a whole number: IEC silence watchdog off"}},
        {.name = "watchdog without recipients",
         .options = {.iec_silence_timeout = "300", .silence_recipient = ",,"},
         .warnings = {"silence_recipient is not set: silence watchdog off"}},
        {.name = "recipients without a watchdog",
         .options = {.silence_recipient = "1"},
         .warnings = {"silence_recipient is set without a silence timeout: no effect"}},
    };
    // Each case is read afresh, and c.name tags any failed expectation with its case.
    for (const OptionCase &c : cases) {
        const ProtectionConfig config = read_protection(c.options);
        const ProtectionSettings &s = config.settings;
        EXPECT_EQ(s.sms_limit, c.sms_limit) << c.name;
        EXPECT_EQ(s.sms_window_ms, c.window_ms) << c.name;
        EXPECT_EQ(s.digest_parts, c.parts) << c.name;
        EXPECT_EQ(s.holdoff_ms, c.holdoff_ms) << c.name;
        EXPECT_EQ(s.iec_silence_ms, c.iec_ms) << c.name;
        EXPECT_EQ(s.modbus_silence_ms, c.modbus_ms) << c.name;
        EXPECT_EQ(config.warnings, c.warnings) << c.name;
    }
}

TEST(ProtectionConfig, ListingShowsWhatIsOn)
{
    // With nothing on, the listing is empty; each protection that is on adds its own line after a
    // blank line.
    EXPECT_EQ(protection_listing(read_protection({})), "");
    // The Modbus timeout "x" is refused, so no Modbus line appears; the IEC line names the
    // recipient list, and two parts are written in the plural.
    EXPECT_EQ(
        protection_listing(read_protection(opts("10", "600", "2", "30", "300", "x", "0123456789"))),
        "\nRate limit: 10 SMS per recipient in 600 s, digests of at most 2 SMS parts\n"
        "\nChatter hold-off: 30 s\n"
        "\nIEC silence alert after 300 s to 0123456789\n");
    // With digest_parts unset, the default single part is listed in the singular; without a
    // hold-off or watchdog, only the rate limit line remains.
    EXPECT_EQ(protection_listing(read_protection(opts("1", "60", nullptr))),
              "\nRate limit: 1 SMS per recipient in 60 s, digests of at most 1 SMS part\n");
}

} // namespace
