#include "daemon.h"

#include "config_map.h"
#include "config_reply.h"
#include "monitor.h"
#include "names.h"
#include "notification_queue.h"
#include "notified_states.h"
#include "poll_threads.h"
#include "read_plan.h"
#include "ubus_service.h"

#include "daemonkit/config_map.h"
#include "daemonkit/console.h"
#include "daemonkit/daemon_main.h"
#include "daemonkit/ubus_link.h"

#include <sys/time.h>

#include <cstdio>
#include <string>
#include <vector>

namespace regwatch
{

namespace
{

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;

const daemonkit::CommandLine kCommandLine{
    .name = "regwatch",
    .description = "\nPolls Modbus devices and serves their alarms on ubus.",
    .print_path = false,
    .no_broker_line = "cannot connect to ubus; trying again every second\n",
    // Started before the broker (or while it restarts): waits for it.
    .wait_for_broker = true,
};

// "boiler: plc1 holding 100 u16 above 80 hysteresis 2, to +1": which bit a
// bit alarm reads and the word order of a 32-bit value are shown, so that a
// wrong one shows in the listing.
std::string alarm_line(const AlarmConfig &alarm, const Config &config)
{
    std::string line = alarm.name + ": " + config.devices[alarm.device].name + " " +
                       name_of(register_kind_names, alarm.kind) + " " +
                       std::to_string(alarm.address) + " " + name_of(data_type_names, alarm.type);
    if (alarm.type == DataType::bit)
        line += " " + std::to_string(alarm.bit);
    if (register_count(alarm.type) == 2)
        line += std::string(" ") + name_of(word_order_names, alarm.order);
    line += std::string(" ") + name_of(condition_names, alarm.condition.kind);
    char number[40];
    if (alarm.condition.kind != ConditionKind::bit_set &&
        alarm.condition.kind != ConditionKind::bit_clear) {
        std::snprintf(number, sizeof number, " %g", alarm.condition.threshold);
        line += number;
    }
    if (alarm.condition.hysteresis > 0) {
        std::snprintf(number, sizeof number, " hysteresis %g", alarm.condition.hysteresis);
        line += number;
    }
    return line + ", to " + alarm.recipients;
}

int64_t wall_clock_ms()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

// The start-up listing on standard output, then the configuration warnings
// on standard error, as the other daemons print them.
void print_configuration(const MappedConfig &mapped, const DevicePlans &plans)
{
    const Config &config = mapped.config;
    for (std::size_t d = 0; d < config.devices.size(); ++d) {
        const DeviceConfig &device = config.devices[d];
        const std::size_t requests = plans.devices[d].blocks.size();
        char polled[64];
        if (requests == 0)
            std::snprintf(polled, sizeof polled, "no alarms: not polled");
        else
            std::snprintf(polled, sizeof polled, "every %d ms, %zu request%s",
                          device.poll_interval_ms, requests, daemonkit::plural(requests));
        console_print(Stream::out, "device %s: %s %s unit %d, %s\n", device.name.c_str(),
                      name_of(transport_names, device.transport), link_key(device).c_str() + 4,
                      device.unit_id, polled);
    }
    for (const AlarmConfig &alarm : config.alarms)
        console_print(Stream::out, "alarm %s\n", alarm_line(alarm, config).c_str());
    console_print(Stream::out, "queue of %zu notification%s\n", config.settings.queue_size,
                  daemonkit::plural(config.settings.queue_size));
    daemonkit::print_warnings(mapped.warnings());
}

// The daemon's objects, in the order they are built; the ubus service and
// the monitor refer to each other (status reads the monitor, transitions go
// to the service).
class Daemon
{
  public:
    Daemon(const daemonkit::StandardOptions &options, daemonkit::UbusLink &link)
        : mapped_(load_config(options.config_path)),
          config_(mapped_.config), report_{options.config_path, &mapped_}, link_(link),
          plans_(plan_devices(config_)),
          queue_(config_.settings.queue_size, static_cast<uint64_t>(wall_clock_ms()) * 1000),
          service_(link_, config_, monitor_, queue_), notified_(config_.settings.state_file),
          monitor_(
              config_, plans_, [this](const Notification &n) { service_.publish(n); }, &notified_),
          threads_(config_, plans_.devices, channel_)
    {
        service_.set_config_report(&report_);
        results_.owner = this;
        results_.watch.cb = on_results;
        print_configuration(mapped_, plans_);
    }
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    int run()
    {
        if (!service_.register_objects())
            return daemonkit::stop_requested() ? 0 : 1;
        results_.watch.fd = channel_.wake_fd();
        uloop_fd_add(&results_.watch, ULOOP_READ);
        if (!threads_.start())
            console_write(Stream::err, "a poll thread could not be started\n");
        const std::size_t devices = config_.devices.size(), links = threads_.link_count();
        console_print(Stream::out, "polling %zu device%s over %zu link%s\n", devices,
                      daemonkit::plural(devices), links, daemonkit::plural(links));
        uloop_run();
        stop();
        return 0;
    }

    void stop()
    {
        threads_.stop();
        uloop_fd_delete(&results_.watch);
        // Notifications never handed to a caller are lost with the process:
        // the next start must notify what stands rather than take them as
        // sent. (One handed out but not acknowledged yet reached alarmcast.)
        if (queue_.has_unsent())
            notified_.forget();
    }

  private:
    struct ResultsWatch {
        uloop_fd watch;
        Daemon *owner;
    };

    static void on_results(uloop_fd *watch, unsigned int)
    {
        Daemon *self = reinterpret_cast<ResultsWatch *>(watch)->owner;
        try {
            for (const PollResult &result : self->channel_.take_all())
                self->monitor_.apply(result, wall_clock_ms());
        } catch (const std::exception &e) {
            console_print(Stream::err, "cannot apply a poll result: %s\n", e.what());
        }
    }

    const MappedConfig mapped_;
    const Config &config_;
    const ConfigReport report_;
    daemonkit::UbusLink &link_;
    DevicePlans plans_;
    NotificationQueue queue_;
    UbusService service_;
    NotifiedStates notified_;
    Monitor monitor_;
    ResultChannel channel_;
    PollThreads threads_;
    ResultsWatch results_{};
};

} // namespace

int run_regwatch(int argc, char **argv)
{
    return daemonkit::run_daemon<Daemon>(kCommandLine, argc, argv);
}

} // namespace regwatch
