/*
 * Turns the option texts into ProtectionSettings and collects one warning line per problem through
 * a Checker that appends to the config's warnings vector. read_protection checks the rate limit,
 * the chatter hold-off and the silence watchdogs in that order, so the warnings come in that order
 * too. Each part writes its settings only when all its own options check out; otherwise the
 * defaults (off) stay. protection_listing turns the finished settings back into start-up lines.
 */
#include "protection/protection_config.h"

#include "daemonkit/console.h"
#include "daemonkit/number_syntax.h"

#include <cstring>

namespace
{

enum class Verdict { absent, valid, invalid };

struct Number {
    Verdict verdict = Verdict::absent;
    long value = 0;
};

class Checker
{
  public:
    explicit Checker(std::vector<std::string> &warnings) : warnings_(warnings) {}

    // Returns the value when valid; reports a bad one with what stays off.
    Number check(const char *name, const char *text, long maximum, const char *protection)
    {
        // An absent option gives Verdict::absent and value 0, with no warning.
        if (!text)
            return {};
        // Zero and negative values fail the lower bound 1, and values above `maximum` fail the
        // upper bound.
        const daemonkit::NumberSpec spec{1, maximum};
        const daemonkit::WholeNumber number = daemonkit::parse_whole_number(text, spec);
        if (number.verdict == daemonkit::NumberVerdict::valid)
            return {Verdict::valid, static_cast<long>(number.value)};
        warnings_.push_back(std::string(name) + " '" + text + "' " +
                            daemonkit::number_problem(number, spec) + ": " + protection + " off");
        return {Verdict::invalid};
    }

    void report(const std::string &line) { warnings_.push_back(line); }

  private:
    std::vector<std::string> &warnings_;
};

bool has_recipient(const char *list)
{
    // True when the list holds any character other than ','; for example "" and ",," give false,
    // while ",+4911" gives true.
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
    // When exactly one of the pair is set, it is warned once and the rate limit stays off,
    // whatever digest_parts says.
    if (limit_set != window_set) {
        checker.report(std::string(limit_set ? "sms_limit" : "sms_limit_window") + " needs " +
                       (limit_set ? "sms_limit_window" : "sms_limit") + ": rate limit off");
        return;
    }
    // When neither is set, digest_parts alone only earns a note, and only when it is valid, since
    // an invalid one was already warned.
    if (!limit_set) {
        if (parts.verdict == Verdict::valid)
            checker.report("digest_parts is set without sms_limit: no effect");
        return;
    }
    // Every invalid value has already had its own warning; the whole rate limit then stays off,
    // even when only digest_parts is bad and the pair is valid.
    if (limit.verdict != Verdict::valid || window.verdict != Verdict::valid ||
        (parts.verdict != Verdict::absent && parts.verdict != Verdict::valid))
        return;
    out.sms_limit = static_cast<unsigned>(limit.value);
    // Converts seconds to milliseconds; kMaxSeconds 86400 gives at most 86400000 ms.
    out.sms_window_ms = window.value * 1000;
    // When digest_parts is absent, a digest is one SMS part.
    out.digest_parts = parts.verdict == Verdict::valid ? static_cast<unsigned>(parts.value) : 1;
}

void read_silence(const ProtectionOptions &options, Checker &checker, ProtectionSettings &out)
{
    const Number iec = checker.check("iec_silence_timeout", options.iec_silence_timeout,
                                     kMaxSeconds, "IEC silence watchdog");
    const Number modbus = checker.check("modbus_silence_timeout", options.modbus_silence_timeout,
                                        kMaxSeconds, "Modbus silence watchdog");
    // Only a valid timeout makes a missing recipient worth a warning.
    const bool wanted = iec.verdict == Verdict::valid || modbus.verdict == Verdict::valid;
    if (!has_recipient(options.silence_recipient)) {
        if (wanted)
            checker.report("silence_recipient is not set: silence watchdog off");
        return;
    }
    // When both timeouts are invalid (already warned) but recipients are set, no extra note is
    // added and nothing is switched on below.
    if (iec.verdict == Verdict::absent && modbus.verdict == Verdict::absent) {
        checker.report("silence_recipient is set without a silence timeout: no effect");
        return;
    }
    // The recipients are kept as the raw list text; each watchdog is on only when its timeout is
    // valid.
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
    // The hold-off does not depend on the rate limit: either one alone makes guards_alerts() true.
    if (holdoff.verdict == Verdict::valid)
        config.settings.holdoff_ms = holdoff.value * 1000;
    read_silence(options, checker, config.settings);
    return config;
}

std::string protection_listing(const ProtectionConfig &config)
{
    const ProtectionSettings &s = config.settings;
    std::string text;
    // Each line is framed by its own newlines, so two lines are separated by an empty line.
    const auto line = [&](const std::string &content) { text += "\n" + content + "\n"; };
    if (s.rate_limit())
        line("Rate limit: " + std::to_string(s.sms_limit) + " SMS per recipient in " +
             std::to_string(s.sms_window_ms / 1000) + " s, digests of at most " +
             std::to_string(s.digest_parts) + " SMS part" + daemonkit::plural(s.digest_parts));
    if (s.holdoff())
        line("Chatter hold-off: " + std::to_string(s.holdoff_ms / 1000) + " s");
    if (s.iec_silence_ms > 0)
        line("IEC silence alert after " + std::to_string(s.iec_silence_ms / 1000) + " s to " +
             s.silence_recipients);
    if (s.modbus_silence_ms > 0)
        line("Modbus silence alert after " + std::to_string(s.modbus_silence_ms / 1000) + " s to " +
             s.silence_recipients);
    return text;
}
