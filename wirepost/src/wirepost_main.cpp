// wirepost: forwards the text handed to its ubus method to a TCP server.
#include "forward_config.h"
#include "tcp_link.h"
#include "ubus_session.h"

#include "cmdline/option_parser.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

// The -p/--path value; points into the argument vector.
const char *config_path;

namespace
{

void parse_options(int argc, char **argv)
{
    static const char *const usage_lines[] = {"wirepost [options]", nullptr};
    OptionSpec options[] = {
        {OPTION_COUNTER, 'h', "help", nullptr, "show this help message and exit",
         option_help_callback, 0, OPTION_NO_NEGATION},
        {OPTION_STRING, 'p', "path", &config_path, "Path to configuration file", nullptr, 0, 0},
        {},
    };
    OptionParser parser;
    option_parser_init(&parser, options, usage_lines, 0);
    option_parser_describe(&parser, "\nQivo WIREPOST.", "");
    option_parser_parse(&parser, argc, argv);
}

void start_link_thread()
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, tcp_link_run, nullptr) != 0)
        fputs("Failed to start the TCP link thread\n", stderr);
}

} // namespace

int main(int argc, char **argv)
{
    // Progress lines must reach a pipe (procd, tests) as they are printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    parse_options(argc, argv);
    if (config_path)
        printf("path: %s\n", config_path);
    load_forward_config(config_path);
    print_forward_config();
    start_link_thread();

    uloop_init();
    signal(SIGPIPE, SIG_IGN);
    if (!connect_ubus())
        return -1;
    register_forward_object();
    uloop_run_timeout(-1);

    uloop_done();
    ubus_free(ubus_ctx);
    return 0;
}
