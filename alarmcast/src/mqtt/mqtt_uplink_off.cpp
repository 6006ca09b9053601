// The uplink of a build without libmosquitto (BUILD_MQTT off): it never
// starts, and says so once when the configuration enables it.
#include "mqtt/mqtt_uplink.h"

#include "daemonkit/console.h"

namespace
{

// The order follows MqttLinkState, and the static_assert stops the build when a state is added
// without a name.
constexpr const char *kStateNames[] = {"off", "connecting", "connected", "down"};
static_assert(sizeof kStateNames / sizeof kStateNames[0] ==
              static_cast<std::size_t>(MqttLinkState::count));

} // namespace

const char *mqtt_link_state_name(MqttLinkState state)
{
    // The enum value is the index, so only the four named states map to a name.
    return kStateNames[static_cast<int>(state)];
}

// This build never creates a handle, so the deleter has nothing to release.
void MqttUplink::MosquittoDeleter::operator()(mosquitto *) const {}

MqttUplink::MqttUplink(const MqttSettings &settings)
    : settings_(settings), alert_topic_(settings.alert_topic()),
      status_topic_(settings.status_topic()), outbox_(settings.outbox_limit)
{
}

MqttUplink::~MqttUplink() = default;

void MqttUplink::set_status_source(StatusSource source)
{
    status_source_ = std::move(source);
}

bool MqttUplink::start()
{
    // The line is printed on each call.
    daemonkit::console_write(daemonkit::Stream::err,
                             "MQTT uplink not started: alarmcast is built without MQTT\n");
    // The uplink thread is never started in this build.
    return false;
}

std::size_t MqttUplink::stop(int64_t)
{
    return 0;
}

void MqttUplink::alert_handed_over(const AlertNote &) {}

MqttStatus MqttUplink::status() const
{
    return {};
}
