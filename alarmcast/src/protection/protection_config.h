// Flood protection options of the `alarmcast` section: rate limit with
// digest per recipient, chattering hold-off per point, silence watchdogs.
// Every protection is off unless its options are set and valid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The option texts as configured (null when absent).
struct ProtectionOptions {
    const char *sms_limit = nullptr;              // SMS per recipient within the window
    const char *sms_limit_window = nullptr;       // seconds
    const char *digest_parts = nullptr;           // SMS parts per digest (default 1)
    const char *chatter_holdoff = nullptr;        // seconds
    const char *iec_silence_timeout = nullptr;    // seconds
    const char *modbus_silence_timeout = nullptr; // seconds
    const char *silence_recipient = nullptr;      // numbers separated by ","
};

struct ProtectionSettings {
    unsigned sms_limit = 0; // 0: no rate limit
    int64_t sms_window_ms = 0;
    unsigned digest_parts = 1;
    int64_t holdoff_ms = 0;        // 0: no hold-off
    int64_t iec_silence_ms = 0;    // 0: no IEC watchdog
    int64_t modbus_silence_ms = 0; // 0: no Modbus watchdog
    std::string silence_recipients;

    bool rate_limit() const { return sms_limit > 0; }
    bool holdoff() const { return holdoff_ms > 0; }
    // True when alerts pass through the flood guard at all.
    bool guards_alerts() const { return rate_limit() || holdoff(); }
    bool any() const { return guards_alerts() || iec_silence_ms > 0 || modbus_silence_ms > 0; }
};

struct ProtectionConfig {
    ProtectionSettings settings;
    // One line per problem, such as "sms_limit '0' is zero: rate limit off".
    std::vector<std::string> warnings;
};

// Checks the options (decimal whole numbers, daemonkit/number_syntax.h). A
// value that is not a whole number, is zero, negative or too large is
// reported, and the protection it belongs to stays off.
ProtectionConfig read_protection(const ProtectionOptions &options);

// The lines the start-up listing shows: the protections that are on, each as
// "\n<line>\n". Empty when none is on. The warnings go with the other
// configuration warnings (AlarmcastConfig::audit).
std::string protection_listing(const ProtectionConfig &config);

// Upper bounds of the options.
constexpr long kMaxSmsLimit = 1000;
constexpr long kMaxDigestParts = 7; // 7 × 153 septets fill an alert text
constexpr long kMaxSeconds = 86400;
