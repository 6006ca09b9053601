#include "config/settings.h"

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
