#include "config/settings.h"

#include "daemonkit/number_syntax.h"

#include <cstdlib>

namespace
{

const char *setting(const char *variable, const char *builtin)
{
    const char *value = std::getenv(variable);
    return value && *value ? value : builtin;
}

} // namespace

const char *iec_publisher_endpoint()
{
    return setting("ALARMCAST_ZMQ_ENDPOINT", "tcp://127.0.0.1:5563");
}

const char *default_spool_prefix()
{
    return setting("ALARMCAST_SPOOL_PREFIX", "/var/spool/sms/outgoing/send_sms");
}

int64_t escalation_minute_ms()
{
    const char *text = std::getenv("ALARMCAST_MINUTE_MS");
    if (!text)
        return 60000;
    const daemonkit::WholeNumber number = daemonkit::parse_whole_number(text, {1, 60000});
    return number.verdict == daemonkit::NumberVerdict::valid ? number.value : 60000;
}
