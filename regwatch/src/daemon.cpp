#include "daemon.h"

#include "config_map.h"
#include "monitor.h"
#include "names.h"
#include "notification_queue.h"
#include "poll_threads.h"
#include "read_plan.h"
#include "ubus_service.h"

#include "daemonkit/daemon_main.h"
#include "daemonkit/ubus_link.h"

#include <sys/time.h>

#include <cstdio>

namespace regwatch
{

namespace
{

const daemonkit::CommandLine kCommandLine{
    .name = "regwatch",
    .description = "\nPolls Modbus devices and serves their alarms on ubus.",
    .print_path = false,
    .no_broker_line = "regwatch: cannot connect to ubus; trying again every second\n",
    // Started before the broker (or while it restarts): waits for it.
    .wait_for_broker = true,
};

int64_t wall_clock_ms()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

void print_configuration(const MappedConfig &mapped, const DevicePlans &plans)
{
    for (const std::string &error : mapped.errors)
        std::fprintf(stderr, "regwatch: config: %s\n", error.c_str());
    for (const std::string &warning : mapped.warnings)
        std::printf("regwatch: config: %s\n", warning.c_str());
    const Config &config = mapped.config;
    for (std::size_t d = 0; d < config.devices.size(); ++d) {
        const DeviceConfig &device = config.devices[d];
        const std::size_t requests = plans.devices[d].blocks.size();
        std::printf("device %s: %s %s unit %d, ", device.name.c_str(),
                    name_of(transport_names, device.transport), link_key(device).c_str() + 4,
                    device.unit_id);
        if (requests == 0)
            std::printf("no alarms: not polled\n");
        else
            std::printf("every %d ms, %zu request%s\n", device.poll_interval_ms, requests,
                        requests == 1 ? "" : "s");
    }
    for (const AlarmConfig &alarm : config.alarms) {
        std::printf("alarm %s: %s %s %u %s %s", alarm.name.c_str(),
                    config.devices[alarm.device].name.c_str(),
                    name_of(register_kind_names, alarm.kind), alarm.address,
                    name_of(data_type_names, alarm.type),
                    name_of(condition_names, alarm.condition.kind));
        if (alarm.condition.kind != ConditionKind::bit_set &&
            alarm.condition.kind != ConditionKind::bit_clear)
            std::printf(" %g", alarm.condition.threshold);
        if (alarm.condition.hysteresis > 0)
            std::printf(" hysteresis %g", alarm.condition.hysteresis);
        std::printf(", to %s\n", alarm.recipients.c_str());
    }
    std::printf("queue of %zu notifications\n", config.settings.queue_size);
}

// The daemon's objects, in the order they are built; the ubus service and
// the monitor refer to each other (status reads the monitor, transitions go
// to the service).
class Daemon
{
  public:
    Daemon(const daemonkit::StandardOptions &options, daemonkit::UbusLink &link)
        : mapped_(load_config(options.config_path)), config_(mapped_.config), link_(link),
          plans_(plan_devices(config_)),
          queue_(config_.settings.queue_size, static_cast<uint64_t>(wall_clock_ms()) * 1000),
          service_(link_, config_, monitor_, queue_),
          monitor_(config_, plans_, [this](const Notification &n) { service_.publish(n); }),
          threads_(config_, plans_.devices, channel_)
    {
        results_.owner = this;
        results_.watch.cb = on_results;
        print_configuration(mapped_, plans_);
    }
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    int run()
    {
        if (!service_.register_objects())
            return 1;
        results_.watch.fd = channel_.wake_fd();
        uloop_fd_add(&results_.watch, ULOOP_READ);
        if (!threads_.start())
            std::fputs("regwatch: a poll thread could not be started\n", stderr);
        const std::size_t devices = config_.devices.size(), links = threads_.link_count();
        std::printf("polling %zu device%s over %zu link%s\n", devices, devices == 1 ? "" : "s",
                    links, links == 1 ? "" : "s");
        uloop_run();
        stop();
        return 0;
    }

    void stop()
    {
        threads_.stop();
        uloop_fd_delete(&results_.watch);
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
            std::fprintf(stderr, "regwatch: %s\n", e.what());
        }
    }

    const MappedConfig mapped_;
    const Config &config_;
    daemonkit::UbusLink &link_;
    DevicePlans plans_;
    NotificationQueue queue_;
    UbusService service_;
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
