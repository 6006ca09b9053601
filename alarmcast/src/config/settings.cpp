#include "config/settings.h"

#include "daemonkit/iec_contract.h"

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
    return setting("ALARMCAST_ZMQ_ENDPOINT", IEC_DEFAULT_ENDPOINT);
}

int64_t iec_publisher_grace_ms()
{
    constexpr int64_t kMinute = 60000;
    const char *value = setting("ALARMCAST_PUBLISHER_GRACE_MS", "");
    char *end = nullptr;
    const long long ms = std::strtoll(value, &end, 10);
    return *value && *end == '\0' && ms > 0 ? ms : kMinute;
}

const char *default_spool_prefix()
{
    return setting("ALARMCAST_SPOOL_PREFIX", "/var/spool/sms/outgoing/send_sms");
}
