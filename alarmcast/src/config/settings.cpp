/*
 * Reads the daemon's fixed settings from the environment and falls back to built-in values. Text
 * settings ignore a variable that is unset or empty. Number settings ignore a variable that is
 * unset or that daemonkit's parser does not rate valid within the given range.
 */
#include "config/settings.h"

#include "daemonkit/iec_contract.h"
#include "daemonkit/number_syntax.h"

#include <cstdlib>

namespace
{

const char *setting(const char *variable, const char *builtin)
{
    const char *value = std::getenv(variable);
    // An empty variable counts as unset, so the built-in value is used.
    return value && *value ? value : builtin;
}

// A whole number of the environment within `spec`, or `fallback`.
int64_t env_number(const char *variable, daemonkit::NumberSpec spec, int64_t fallback)
{
    const char *text = std::getenv(variable);
    if (!text)
        return fallback;
    const daemonkit::WholeNumber number = daemonkit::parse_whole_number(text, spec);
    // Any verdict other than valid gives the fallback, so a bad value never stops the daemon.
    return number.verdict == daemonkit::NumberVerdict::valid ? number.value : fallback;
}

} // namespace

const char *iec_publisher_endpoint()
{
    return setting("ALARMCAST_ZMQ_ENDPOINT", IEC_DEFAULT_ENDPOINT);
}

int64_t iec_publisher_grace_ms()
{
    // From 1 ms to 3600000 ms, an hour; 60000 ms, a minute, when unset or unusable.
    return env_number("ALARMCAST_PUBLISHER_GRACE_MS", {1, 3600000}, 60000);
}

const char *default_spool_prefix()
{
    return setting("ALARMCAST_SPOOL_PREFIX", "/var/spool/sms/outgoing/send_sms");
}

int64_t escalation_minute_ms()
{
    return env_number("ALARMCAST_MINUTE_MS", {1, 60000}, 60000);
}
