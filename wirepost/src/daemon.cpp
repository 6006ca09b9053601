#include "daemon.h"

#include "forward_config.h"
#include "forward_method.h"
#include "status_object.h"
#include "tcp_link.h"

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

// The configuration directory given with -p/--path; points into argv.
const char *config_path = nullptr;

const OptionSpec wirepost_options[] = {
    {OPTION_COUNTER, 'h', "help", nullptr, "show this help message and exit", option_help_callback,
     0, OPTION_NO_NEGATION},
    {OPTION_STRING, 'p', "path", &config_path, "UCI configuration directory", nullptr, 0, 0},
    {OPTION_END, 0, nullptr, nullptr, nullptr, nullptr, 0, 0},
};
const char *const wirepost_usage[] = {"wirepost [options]", nullptr};

void parse_options(int argc, char **argv)
{
    OptionParser parser;
    option_parser_init(&parser, wirepost_options, wirepost_usage, 0);
    option_parser_describe(&parser, "\nQivo WIREPOST.", "");
    option_parser_parse(&parser, argc, argv);
}

void start_link_thread(TcpLink &link)
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, TcpLink::run, &link) != 0)
        console_write(Stream::err, "Failed to start the TCP link thread\n");
}

// The status object says nothing when it is registered: the lines about the
// forwarding object stay as they were.
void register_status(daemonkit::UbusLink &bus, StatusObject &status)
{
    if (status.object.id == 0 && bus.add_object(&status.object) != 0)
        console_write(Stream::out, "Fail to register the object wirepost.\n");
}

void print_registration(const ubus_object &object, int status)
{
    if (status != 0)
        console_write(Stream::out, "Fail to register an object to ubus.\n");
    else
        console_print(Stream::out, "Add '%s' to ubus @%u successfully.\n", object.name, object.id);
}

} // namespace

int run_wirepost(int argc, char **argv)
{
    parse_options(argc, argv);
    daemonkit::console_make_nonblocking();
    // Before the link thread starts, so that the main thread gets every stop.
    daemonkit::install_stop_signals();
    if (config_path)
        console_print(Stream::out, "path: %s\n", config_path);
    load_forward_config(config_path);
    print_forward_config();
    // After the listing, before the link thread's first line.
    ConfigReport config_report;
    config_report.path = config_path;
    config_report.loaded = forward_config_loaded();
    audit_forward_config(config_report.warnings);
    daemonkit::print_warnings(config_report.warnings);

    // Alive until the process ends: the link thread is never stopped.
    const forward_target *target = last_forward_target();
    static TcpLink link(target ? target->server : nullptr, target ? target->port : 0);
    start_link_thread(link);

    uloop_init();
    daemonkit::watch_stop_signals();
    signal(SIGPIPE, SIG_IGN);
    {
        // Declared first: registered by address, it outlives the connection.
        ForwardObject forward(link);
        StatusObject status(link, config_report);
        daemonkit::UbusLink bus;
        if (!bus.connect()) {
            // A stop during the connection step is an ordinary end.
            if (daemonkit::stop_requested())
                return 0;
            console_write(Stream::out, "Fail to connect to ubusd!\n");
            return -1;
        }
        // ubus_reconnect registers the object again; its id is cleared at
        // the loss so that a failed re-registration is not taken for one
        // that worked, and an object that is not registered afterwards (also
        // one whose first registration failed) is registered once more.
        bus.on_state_change([&](bool up) {
            if (!up) {
                forward.object.id = 0;
                status.object.id = 0;
                return;
            }
            print_registration(forward.object,
                               forward.object.id != 0 ? 0 : bus.add_object(&forward.object));
            register_status(bus, status);
        });
        print_registration(forward.object, bus.add_object(&forward.object));
        register_status(bus, status);
        uloop_run_timeout(-1);
        bus.on_state_change(nullptr);
    }
    uloop_done();
    return 0;
}
