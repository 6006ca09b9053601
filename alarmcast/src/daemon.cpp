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

#include <csignal>
#include <pthread.h>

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
    FloodProtection protection(protection_configuration().settings, iec_prefix,
                               default_spool_prefix(), AlertSink{queue, status, AlertOrigin::iec});
    RuleMatcher matcher(iec_rules, iec_prefix, AlertSink{queue, status, AlertOrigin::iec},
                        protection.guard());
    IecSubscriber subscriber(iec_publisher_endpoint(), matcher, status, protection.iec_watchdog());
    start_iec_subscriber(subscriber);
    print_configuration();
    ConfigReport report;
    report.path = config_path;
    report.loaded = configuration_loaded();
    report.iec_spool_prefix = iec_prefix;
    audit_configuration(report.warnings);
    daemonkit::print_warnings(report.warnings);

    uloop_init();
    daemonkit::watch_stop_signals();
    signal(SIGPIPE, SIG_IGN);
    int64_t stop_ms = 0;
    {
        // Declared first: registered by address, it outlives the connection.
        const AlarmcastObjectSetup alerts{&queue,
                                          &status,
                                          &iec_rules,
                                          iec_prefix,
                                          default_spool_prefix(),
                                          smsd_sent_dir(sms_targets),
                                          smsd_failed_dir(sms_targets),
                                          protection.guard()};
        AlarmcastObject object(report, alerts);
        daemonkit::UbusLink link;
        if (!link.connect()) {
            // A stop during the connection step is an ordinary end.
            if (daemonkit::stop_requested()) {
                stop_alert_paths(subscriber, protection, writer, status, now_ms());
                return 0;
            }
            console_write(Stream::err, "Failed to connect to ubus\n");
            return -1;
        }
        // Registered again by every reconnect (ubus_reconnect).
        const int added = link.add_object(&object.object);
        if (added != 0)
            console_print(Stream::err, "Failed to register the ubus object alarmcast: %s\n",
                          ubus_strerror(added));
        ModbusPoller poller(link, default_spool_prefix(),
                            AlertSink{queue, status, AlertOrigin::modbus}, protection.guard());
        poller.start();
        protection.start(link);
        uloop_run_timeout(-1);
        stop_ms = now_ms();
        writer.hurry();
        protection.stop();
    } // the poller gives up its call, then the link frees the connection
    stop_alert_paths(subscriber, protection, writer, status, stop_ms);
    uloop_done();
    return 0;
}
