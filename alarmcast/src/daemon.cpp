#include "daemon.h"

#include "config.h"
#include "flood_protection.h"
#include "iec_subscriber.h"
#include "modbus_poller.h"
#include "rule_match.h"
#include "settings.h"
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

// Time for the final digests at a stop.
constexpr int64_t kFinalDigestMs = 4000;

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

// The daemon carries on with the Modbus path alone when the IEC subscriber
// thread cannot be started.
void start_iec_subscriber(IecSubscriberSetup &setup)
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, iec_subscriber_run, &setup) != 0)
        console_write(Stream::out, "\nIEC subscriber thread could not be started\n");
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

    // Alive until the process ends: the subscriber thread is never stopped.
    // The flood protection is never destroyed for the same reason.
    const char *iec_prefix = iec_spool_prefix(sms_targets, default_spool_prefix());
    static FloodProtection *const protection = new FloodProtection(
        protection_configuration().settings, iec_prefix, default_spool_prefix());
    static RuleMatcher matcher(iec_rules, iec_prefix, protection->guard());
    static IecSubscriberSetup subscriber{iec_publisher_endpoint(), &matcher,
                                         protection->iec_watchdog()};
    start_iec_subscriber(subscriber);
    print_configuration();

    uloop_init();
    daemonkit::watch_stop_signals();
    signal(SIGPIPE, SIG_IGN);
    {
        daemonkit::UbusLink link;
        if (!link.connect()) {
            // A stop during the connection step is an ordinary end.
            if (daemonkit::stop_requested())
                return 0;
            console_write(Stream::err, "Failed to connect to ubus\n");
            return -1;
        }
        ModbusPoller poller(link, default_spool_prefix(), protection->guard());
        poller.start();
        protection->start(link);
        uloop_run_timeout(-1);
        protection->stop();
        // Alerts held back by the rate limit go out as final digests, within
        // procd's 5 seconds between SIGTERM and SIGKILL.
        protection->flush(monotonic_ms() + kFinalDigestMs);
    } // the poller gives up its call, then the link frees the connection
    uloop_done();
    return 0;
}
