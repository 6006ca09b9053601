#include "protection/protection_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

enum class Verdict { absent, valid, not_number, zero, negative, too_large, count };

constexpr const char *kVerdictText[] = {
    "", "", "is not a whole number", "is zero", "is negative", "is too large"};
static_assert(sizeof kVerdictText / sizeof kVerdictText[0] ==
              static_cast<std::size_t>(Verdict::count));

struct Number {
    Verdict verdict = Verdict::absent;
    long value = 0;
};

// Decimal digits only, with an optional leading minus (to tell negative
// numbers apart from text): "10s", " 5", "0x10" and "" are no numbers.
Number parse_count(const char *text, long maximum)
{
    if (!text)
        return {};
    const char *digits = text[0] == '-' ? text + 1 : text;
    if (!*digits || std::strspn(digits, "0123456789") != std::strlen(digits))
        return {Verdict::not_number};
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (text[0] == '-' && std::strspn(digits, "0") != std::strlen(digits))
        return {Verdict::negative};
    if (value == 0)
        return {Verdict::zero};
    if (errno == ERANGE || value > maximum)
        return {Verdict::too_large};
    return {Verdict::valid, value};
}

class Checker
{
  public:
    explicit Checker(std::vector<std::string> &warnings) : warnings_(warnings) {}

    // Returns the value when valid; reports a bad one with what stays off.
    Number check(const char *name, const char *text, long maximum, const char *protection)
    {
        const Number number = parse_count(text, maximum);
        if (number.verdict != Verdict::absent && number.verdict != Verdict::valid) {
            std::string line = std::string(name) + " '" + text + "' " +
                               kVerdictText[static_cast<int>(number.verdict)];
            if (number.verdict == Verdict::too_large)
                line += " (at most " + std::to_string(maximum) + ")";
            warnings_.push_back(line + ": " + protection + " off");
        }
        return number;
    }

    void report(const std::string &line) { warnings_.push_back(line); }

  private:
    std::vector<std::string> &warnings_;
};

bool has_recipient(const char *list)
{
    return list && std::strspn(list, ",") != std::strlen(list);
}

void read_rate_limit(const ProtectionOptions &options, Checker &checker, ProtectionSettings &out)
{
    const char *what = "rate limit";
    const Number limit = checker.check("sms_limit", options.sms_limit, kMaxSmsLimit, what);
    const Number window =
        checker.check("sms_limit_window", options.sms_limit_window, kMaxSeconds, what);
    const Number parts = checker.check("digest_parts", options.digest_parts, kMaxDigestParts, what);
    const bool limit_set = limit.verdict != Verdict::absent;
    const bool window_set = window.verdict != Verdict::absent;
    if (limit_set != window_set) {
        checker.report(std::string(limit_set ? "sms_limit" : "sms_limit_window") + " needs " +
                       (limit_set ? "sms_limit_window" : "sms_limit") + ": rate limit off");
        return;
    }
    if (!limit_set) {
        if (parts.verdict == Verdict::valid)
            checker.report("digest_parts is set without sms_limit: no effect");
        return;
    }
    if (limit.verdict != Verdict::valid || window.verdict != Verdict::valid ||
        (parts.verdict != Verdict::absent && parts.verdict != Verdict::valid))
        return;
    out.sms_limit = static_cast<unsigned>(limit.value);
    out.sms_window_ms = window.value * 1000;
    out.digest_parts = parts.verdict == Verdict::valid ? static_cast<unsigned>(parts.value) : 1;
}

void read_silence(const ProtectionOptions &options, Checker &checker, ProtectionSettings &out)
{
    const Number iec = checker.check("iec_silence_timeout", options.iec_silence_timeout,
                                     kMaxSeconds, "IEC silence watchdog");
    const Number modbus = checker.check("modbus_silence_timeout", options.modbus_silence_timeout,
                                        kMaxSeconds, "Modbus silence watchdog");
    const bool wanted = iec.verdict == Verdict::valid || modbus.verdict == Verdict::valid;
    if (!has_recipient(options.silence_recipient)) {
        if (wanted)
            checker.report("silence_recipient is not set: silence watchdog off");
        return;
    }
    if (iec.verdict == Verdict::absent && modbus.verdict == Verdict::absent) {
        checker.report("silence_recipient is set without a silence timeout: no effect");
        return;
    }
    out.silence_recipients = options.silence_recipient;
    if (iec.verdict == Verdict::valid)
        out.iec_silence_ms = iec.value * 1000;
    if (modbus.verdict == Verdict::valid)
        out.modbus_silence_ms = modbus.value * 1000;
}

} // namespace

ProtectionConfig read_protection(const ProtectionOptions &options)
{
    ProtectionConfig config;
    Checker checker(config.warnings);
    read_rate_limit(options, checker, config.settings);
    const Number holdoff =
        checker.check("chatter_holdoff", options.chatter_holdoff, kMaxSeconds, "chatter hold-off");
    if (holdoff.verdict == Verdict::valid)
        config.settings.holdoff_ms = holdoff.value * 1000;
    read_silence(options, checker, config.settings);
    return config;
}

std::string protection_listing(const ProtectionConfig &config)
{
    const ProtectionSettings &s = config.settings;
    std::string text;
    const auto line = [&](const std::string &content) { text += "\n" + content + "\n"; };
    if (s.rate_limit())
        line("Rate limit: " + std::to_string(s.sms_limit) + " SMS per recipient in " +
             std::to_string(s.sms_window_ms / 1000) + " s, digests of at most " +
             std::to_string(s.digest_parts) + " SMS part" + (s.digest_parts == 1 ? "" : "s"));
    if (s.holdoff())
        line("Chatter hold-off: " + std::to_string(s.holdoff_ms / 1000) + " s");
    if (s.iec_silence_ms > 0)
        line("IEC silence alert after " + std::to_string(s.iec_silence_ms / 1000) + " s to " +
             s.silence_recipients);
    if (s.modbus_silence_ms > 0)
        line("Modbus silence alert after " + std::to_string(s.modbus_silence_ms / 1000) + " s to " +
             s.silence_recipients);
    for (const std::string &warning : config.warnings)
        line(warning);
    return text;
}
