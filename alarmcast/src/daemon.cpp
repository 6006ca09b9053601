#include <pthread.h>
#include <csignal>
#include <cstdio>

#include "daemon.h"

#include "alarmcast_object.h"
#include "alert_queue.h"
#include "alert_writer.h"
#include "config.h"
#include "console.h"
#include "daemon_status.h"
#include "iec_subscriber.h"
#include "modbus_poller.h"
#include "shutdown_signals.h"
#include "timestamp.h"

#include "cmdline/option_parser.h"

namespace
{

// The configuration directory given with -p/--path; points into argv.
const char *config_path = nullptr;
ubus_context *ubus_ctx = nullptr;

void parse_options(int argc, char **argv)
{
    static const OptionSpec options[] = {
        {OPTION_COUNTER, 'h', "help", nullptr, "show this help message and exit",
         option_help_callback, 0, OPTION_NO_NEGATION},
        {OPTION_STRING, 'p', "path", &config_path, "Path to configuration file", nullptr, 0, 0},
        {OPTION_END, 0, nullptr, nullptr, nullptr, nullptr, 0, 0},
    };
    static const char *const usage_lines[] = {"alarmcast [options]", nullptr};
    OptionParser parser;
    option_parser_init(&parser, options, usage_lines, 0);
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
    if (!subscriber.start()) {
        StdoutLock lock;
        puts("\nIEC subscriber thread could not be started");
    }
}

// A stop loses nothing that was received: what is still queued is written
// at once, and the last line says what could not be.
void stop_alert_paths(IecSubscriber &subscriber, AlertWriter &writer, DaemonStatus &status)
{
    const int64_t stop_ms = now_ms();
    writer.hurry();
    stop_modbus_poller();
    const uint64_t written_before = status.get(StatusCounter::files_written);
    subscriber.stop(stop_ms + kStopDrainMs);
    const std::size_t unwritten = writer.finish(stop_ms + kStopWriteMs);
    const uint64_t written = status.get(StatusCounter::files_written) - written_before;
    StdoutLock lock;
    printf("\nStopped: %llu queued alerts written at the stop, %zu could not be written\n",
           static_cast<unsigned long long>(written), unwritten);
}

} // namespace

int run_alarmcast(int argc, char **argv)
{
    // procd reads standard output through a pipe: flush it line by line.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    parse_options(argc, argv);
    if (config_path)
        printf("path: %s\n", config_path);
    load_configuration(config_path);
    DaemonStatus status;
    AlertQueue queue(configured_queue_limit(), status);
    AlertWriter writer(queue, status);
    if (!writer.start()) {
        fputs("Failed to start the alert writer thread\n", stderr);
        return -1;
    }
    IecSubscriber subscriber(AlertSink{queue, status, AlertOrigin::iec});
    start_iec_subscriber(subscriber);
    print_configuration();

    install_shutdown_signals();
    uloop_init();
    watch_shutdown_signals();
    signal(SIGPIPE, SIG_IGN);
    ubus_ctx = ubus_connect(nullptr);
    if (!ubus_ctx) {
        fputs("Failed to connect to ubus\n", stderr);
        return -1;
    }
    uloop_fd_add(&ubus_ctx->sock, ULOOP_BLOCKING | ULOOP_READ);
    AlarmcastObject object(queue, status);
    if (object.add(ubus_ctx) != 0)
        fputs("Failed to register the ubus object alarmcast\n", stderr);
    const AlertSink modbus_sink{queue, status, AlertOrigin::modbus};
    start_modbus_poller(ubus_ctx, modbus_sink);
    uloop_run_timeout(-1);

    stop_alert_paths(subscriber, writer, status);
    ubus_free(ubus_ctx);
    uloop_done();
    return 0;
}
