#include <pthread.h>
#include <csignal>
#include <cstdio>

#include "daemon.h"

#include "config.h"
#include "console.h"
#include "iec_subscriber.h"
#include "modbus_poller.h"
#include "shutdown_signals.h"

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

// The daemon carries on with the Modbus path alone when the IEC subscriber
// thread cannot be started.
void start_iec_subscriber()
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, iec_subscriber_run, nullptr) != 0) {
        StdoutLock lock;
        puts("\nIEC subscriber thread could not be started");
    }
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
    start_iec_subscriber();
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
    start_modbus_poller(ubus_ctx);
    uloop_run_timeout(-1);

    ubus_free(ubus_ctx);
    uloop_done();
    return 0;
}
