// Checking the flood protection options: what turns a protection on, what
// is reported, and the lines of the start-up listing.
#include "protection/protection_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct OptionCase {
    const char *name;
    ProtectionOptions options;
    unsigned sms_limit;
    int64_t window_ms;
    unsigned parts;
    int64_t holdoff_ms;
    int64_t iec_ms;
    int64_t modbus_ms;
    std::vector<std::string> warnings;
};

ProtectionOptions opts(const char *limit, const char *window, const char *parts,
                       const char *holdoff = nullptr, const char *iec = nullptr,
                       const char *modbus = nullptr, const char *recipients = nullptr)
{
    return ProtectionOptions{limit, window, parts, holdoff, iec, modbus, recipients};
}

TEST(ProtectionConfig, ValidValuesTurnProtectionsOnBadOnesAreReported)
{
    const OptionCase cases[] = {
        {"nothing set", opts(nullptr, nullptr, nullptr), 0, 0, 1, 0, 0, 0, {}},
        {"rate limit with the default part",
         opts("10", "600", nullptr),
         10,
         600000,
         1,
         0,
         0,
         0,
         {}},
        {"rate limit with three parts", opts("1", "1", "3"), 1, 1000, 3, 0, 0, 0, {}},
        {"upper bounds", opts("1000", "86400", "7"), 1000, 86400000, 7, 0, 0, 0, {}},
        {"zero limit",
         opts("0", "600", nullptr),
         0,
         0,
         1,
         0,
         0,
         0,
         {"sms_limit '0' is zero: rate limit off"}},
        {"negative window",
         opts("10", "-600", nullptr),
         0,
         0,
         1,
         0,
         0,
         0,
         {"sms_limit_window '-600' is negative: rate limit off"}},
        {"minus zero is negative",
         opts("10", "-0", nullptr),
         0,
         0,
         1,
         0,
         0,
         0,
         {"sms_limit_window '-0' is negative: rate limit off"}},
        {"text",
         opts("ten", "600", nullptr),
         0,
         0,
         1,
         0,
         0,
         0,
         {"sms_limit 'ten' is not a whole number: rate limit off"}},
        {"unit after the number",
         opts("10", "10m", nullptr),
         0,
         0,
         1,
         0,
         0,
         0,
         {"sms_limit_window '10m' is not a whole number: rate limit off"}},
        {"hexadecimal",
         opts("0x10", "600", nullptr),
         0,
         0,
         1,
         0,
         0,
         0,
         {"sms_limit '0x10' is not a whole number: rate limit off"}},
        {"empty",
         opts("", "600", nullptr),
         0,
         0,
         1,
         0,
         0,
         0,
         {"sms_limit '' is not a whole number: rate limit off"}},
        {"blank around",
         opts(" 10", "600", nullptr),
         0,
         0,
         1,
         0,
         0,
         0,
         {"sms_limit ' 10' is not a whole number: rate limit off"}},
        {"above the bound",
         opts("1001", "600", "8"),
         0,
         0,
         1,
         0,
         0,
         0,
         {"sms_limit '1001' is too large (at most 1000): rate limit off",
          "digest_parts '8' is too large (at most 7): rate limit off"}},
        {"beyond long",
         opts("99999999999999999999999", "600", nullptr),
         0,
         0,
         1,
         0,
         0,
         0,
         {"sms_limit '99999999999999999999999' is too large (at most 1000): rate limit off"}},
        {"bad digest_parts keeps the rate limit off",
         opts("10", "600", "0"),
         0,
         0,
         1,
         0,
         0,
         0,
         {"digest_parts '0' is zero: rate limit off"}},
        {"limit without window",
         opts("10", nullptr, nullptr),
         0,
         0,
         1,
         0,
         0,
         0,
         {"sms_limit needs sms_limit_window: rate limit off"}},
        {"window without limit",
         opts(nullptr, "600", nullptr),
         0,
         0,
         1,
         0,
         0,
         0,
         {"sms_limit_window needs sms_limit: rate limit off"}},
        {"parts alone",
         opts(nullptr, nullptr, "2"),
         0,
         0,
         1,
         0,
         0,
         0,
         {"digest_parts is set without sms_limit: no effect"}},
        {"hold-off alone", opts(nullptr, nullptr, nullptr, "30"), 0, 0, 1, 30000, 0, 0, {}},
        {"bad hold-off",
         opts("10", "600", nullptr, "-1"),
         10,
         600000,
         1,
         0,
         0,
         0,
         {"chatter_holdoff '-1' is negative: chatter hold-off off"}},
        {"both watchdogs",
         opts(nullptr, nullptr, nullptr, nullptr, "300", "120", "1,2"),
         0,
         0,
         1,
         0,
         300000,
         120000,
         {}},
        {"one watchdog bad, the other on",
         opts(nullptr, nullptr, nullptr, nullptr, "5min", "120", "1"),
         0,
         0,
         1,
         0,
         0,
         120000,
         {"iec_silence_timeout '5min' is not a whole number: IEC silence watchdog off"}},
        {"watchdog without recipients",
         opts(nullptr, nullptr, nullptr, nullptr, "300", nullptr, ",,"),
         0,
         0,
         1,
         0,
         0,
         0,
         {"silence_recipient is not set: silence watchdog off"}},
        {"recipients without a watchdog",
         opts(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "1"),
         0,
         0,
         1,
         0,
         0,
         0,
         {"silence_recipient is set without a silence timeout: no effect"}},
    };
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
    EXPECT_EQ(protection_listing(read_protection({})), "");
    EXPECT_EQ(
        protection_listing(read_protection(opts("10", "600", "2", "30", "300", "x", "0123456789"))),
        "\nRate limit: 10 SMS per recipient in 600 s, digests of at most 2 SMS parts\n"
        "\nChatter hold-off: 30 s\n"
        "\nIEC silence alert after 300 s to 0123456789\n");
    EXPECT_EQ(protection_listing(read_protection(opts("1", "60", nullptr))),
              "\nRate limit: 1 SMS per recipient in 60 s, digests of at most 1 SMS part\n");
}

} // namespace
