#include "daemon.h"

#include "config/config.h"
#include "config/settings.h"
#include "daemon_status.h"
#include "iec/iec_subscriber.h"
#include "iec/rule_match.h"
#include "modbus/modbus_poller.h"
#include "protection/flood_protection.h"
#include "service/alarmcast_object.h"
#include "spool/alert_queue.h"
#include "spool/alert_writer.h"
#include "timestamp.h"

#include "cmdline/option_parser.h"
#include "daemonkit/console.h"
#include "daemonkit/stop_signals.h"
#include "daemonkit/ubus_link.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;

namespace
{

// Time for queueing the final digests at a stop.
constexpr int64_t kFinalDigestMs = 1000;

// The configuration directory given with -p/--path; points into argv.
const char *config_path = nullptr;

const OptionSpec alarmcast_options[] = {
    {OPTION_COUNTER, 'h', "help", nullptr, "show this help message and exit", option_help_callback,
     0, OPTION_NO_NEGATION},
    {OPTION_STRING, 'p', "path", &config_path, "Path to configuration file", nullptr, 0, 0},
    {OPTION_END, 0, nullptr, nullptr, nullptr, nullptr, 0, 0},
};
const char *const alarmcast_usage[] = {"alarmcast [options]", nullptr};

void parse_options(int argc, char **argv)
{
    OptionParser parser;
    option_parser_init(&parser, alarmcast_options, alarmcast_usage, 0);
    option_parser_describe(&parser, "\nQivo ALARMCAST.", "");
    option_parser_parse(&parser, argc, argv);
}

// procd sends SIGKILL 5 s after SIGTERM. Within that, the subscriber takes
// in what ZeroMQ has already received, and the writer writes what is queued
// without pauses.
constexpr int64_t kStopDrainMs = 500;
constexpr int64_t kStopWriteMs = 4000;

// The daemon carries on with the Modbus path alone when the IEC subscriber
// thread cannot be started.
void start_iec_subscriber(IecSubscriber &subscriber)
{
    if (!subscriber.start())
        console_write(Stream::out, "\nIEC subscriber thread could not be started\n");
}

// A stop loses nothing that was received: what is still queued is written
// at once, and the last line says what could not be.
void stop_alert_paths(IecSubscriber &subscriber, FloodProtection &protection, AlertWriter &writer,
                      DaemonStatus &status, int64_t stop_ms)
{
    writer.hurry();
    const uint64_t written_before = status.get(StatusCounter::files_written);
    subscriber.stop(stop_ms + kStopDrainMs);
    // Alerts held back by the rate limit go out as final digests.
    protection.flush(monotonic_ms() + kFinalDigestMs);
    const std::size_t unwritten = writer.finish(stop_ms + kStopWriteMs);
    const uint64_t written = status.get(StatusCounter::files_written) - written_before;
    console_print(Stream::out,
                  "\nStopped: %llu queued alerts written at the stop, %zu could not be written\n",
                  static_cast<unsigned long long>(written), unwritten);
}

// The MQTT uplink publishes what it can until shortly before procd's
// SIGKILL, 5 s after the signal; the rest stays in its outbox file.
constexpr int64_t kStopPublishMs = 4500;

std::string host_name()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// Starts the uplink when it is configured; its tap, or null.
AlertTap *start_uplink(MqttUplink &uplink, const AlarmcastObjectSetup &setup)
{
    if (!uplink.settings().enabled)
        return nullptr;
    uplink.set_status_source([&setup] { return status_json(setup); });
    if (!uplink.start())
        return nullptr;
    return &uplink;
}

void stop_uplink(MqttUplink &uplink, int64_t stop_ms)
{
    const int64_t left = std::max<int64_t>(stop_ms + kStopPublishMs - now_ms(), 0);
    uplink.stop(monotonic_ms() + left);
}

} // namespace

int run_alarmcast(int argc, char **argv)
{
    parse_options(argc, argv);
    daemonkit::console_make_nonblocking();
    // Before any other thread starts, so that they inherit the blocked mask
    // set there and the main thread gets every stop.
    daemonkit::install_stop_signals();
    if (config_path)
        console_print(Stream::out, "path: %s\n", config_path);
    load_configuration(config_path);

    const char *iec_prefix = iec_spool_prefix(sms_targets, default_spool_prefix());
    DaemonStatus status;
    AlertQueue queue(configured_queue_limit(sms_targets), status);
    AlertWriter writer(queue, status);
    if (!writer.start()) {
        console_write(Stream::err, "Failed to start the alert writer thread\n");
        return -1;
    }
    const MqttConfig mqtt = read_mqtt(mqtt_options(), host_name());
    MqttUplink uplink(mqtt.settings);
    FloodProtection protection(protection_configuration().settings, iec_prefix,
                               default_spool_prefix(), AlertSink{queue, status, AlertOrigin::iec});
    // Declared before the object: registered by address, it outlives the
    // connection.
    AlarmcastObjectSetup alerts{&queue,
                                &status,
                                &iec_rules,
                                iec_prefix,
                                default_spool_prefix(),
                                smsd_sent_dir(sms_targets),
                                smsd_failed_dir(sms_targets),
                                protection.guard(),
                                nullptr,
                                mqtt.settings.enabled ? &uplink : nullptr};
    // Before the first alert: alerts kept from an earlier run go out first.
    AlertTap *tap = start_uplink(uplink, alerts);
    alerts.tap = tap;
    protection.set_tap(tap);
    RuleMatcher matcher(iec_rules, iec_prefix, AlertSink{queue, status, AlertOrigin::iec, tap},
                        protection.guard());
    IecSubscriber subscriber(iec_publisher_endpoint(), matcher, status, protection.iec_watchdog());
    start_iec_subscriber(subscriber);
    print_configuration();
    console_write(Stream::out, mqtt_listing(mqtt).c_str());
    ConfigReport report;
    report.path = config_path;
    report.loaded = configuration_loaded();
    report.iec_spool_prefix = iec_prefix;
    report.mqtt = mqtt.present ? &mqtt.settings : nullptr;
    audit_configuration(report.warnings);
    report.warnings.insert(report.warnings.end(), mqtt.warnings.begin(), mqtt.warnings.end());
    daemonkit::print_warnings(report.warnings);

    uloop_init();
    daemonkit::watch_stop_signals();
    signal(SIGPIPE, SIG_IGN);
    int64_t stop_ms = 0;
    {
        AlarmcastObject object(report, alerts);
        daemonkit::UbusLink link;
        if (!link.connect()) {
            // A stop during the connection step is an ordinary end.
            if (daemonkit::stop_requested()) {
                const int64_t stopped_at = now_ms();
                stop_alert_paths(subscriber, protection, writer, status, stopped_at);
                stop_uplink(uplink, stopped_at);
                return 0;
            }
            console_write(Stream::err, "Failed to connect to ubus\n");
            stop_uplink(uplink, now_ms());
            return -1;
        }
        // Registered again by every reconnect (ubus_reconnect).
        const int added = link.add_object(&object.object);
        if (added != 0)
            console_print(Stream::err, "Failed to register the ubus object alarmcast: %s\n",
                          ubus_strerror(added));
        ModbusPoller poller(link, default_spool_prefix(),
                            AlertSink{queue, status, AlertOrigin::modbus, tap}, protection.guard());
        poller.start();
        protection.start(link);
        uloop_run_timeout(-1);
        stop_ms = now_ms();
        writer.hurry();
        protection.stop();
    } // the poller gives up its call, then the link frees the connection
    stop_alert_paths(subscriber, protection, writer, status, stop_ms);
    // Last: the final digests of the stop are published too.
    stop_uplink(uplink, stop_ms);
    uloop_done();
    return 0;
}
