#include "daemon.h"

#include "forward_config.h"
#include "forward_method.h"
#include "status_object.h"
#include "tcp_link.h"

#include "daemonkit/console.h"
#include "daemonkit/daemon_main.h"
#include "daemonkit/ubus_link.h"
#include "daemonkit/worker.h"

#include <chrono>

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;

namespace
{

const daemonkit::CommandLine kCommandLine{
    .name = "wirepost",
    .usage_line = "alarmcast [options]",
    .description = "\nQivo ALARMCAST.",
    .no_broker_line = "Fail to connect to ubusd!\n",
    .no_broker_stream = Stream::out,
};

// The link thread's deepest call is a console line (2 KiB on its stack, and
// the C library's formatting) above its 1 KiB receive buffer.
constexpr std::size_t kLinkStackBytes = 64 * 1024;
// A stop ends every wait of the link at once; this bounds what is left.
constexpr auto kLinkJoinLimit = std::chrono::seconds(2);

// The link to the server of `config`'s last record. It keeps no pointer
// into the configuration.
TcpLink make_link(const WirepostConfig &config)
{
    const ForwardTarget *target = config.last_target();
    const char *server = target && !target->server.empty() ? target->server.c_str() : nullptr;
    return {server, target ? target->port : 0};
}

void print_registration(const ubus_object &object, int status)
{
    // A stop during the start cuts the call: no failure to report.
    if (status != 0 && daemonkit::stop_requested())
        return;
    if (status != 0)
        console_write(Stream::out, "Fail to register an object to ubus.\n");
    else
        console_print(Stream::out, "Add '%s' to ubus @%u successfully.\n", object.name, object.id);
}

// The forwarding of ubus texts to the TCP server, and the ubus objects
// wirepost (status) and the forwarding object.
class WirepostDaemon
{
  public:
    WirepostDaemon(const daemonkit::StandardOptions &options, daemonkit::UbusLink &bus)
        : config_(options.config_path), report_{.path = options.config_path},
          link_(make_link(config_)), forward_(link_), status_(link_, config_, report_), bus_(bus)
    {
        config_.print();
        // After the listing, before the link thread's first line.
        daemonkit::print_warnings(config_.warnings());
        // Without its first socket wirepost ends at once, with status 0;
        // open() has said why.
        if (!link_.open())
            throw daemonkit::StartFailed{"", 0};
        if (!link_worker_.start([this](const daemonkit::StopEvent &stop) { link_.run(stop); }))
            console_write(Stream::err, "Failed to start the TCP link thread\n");
    }
    WirepostDaemon(const WirepostDaemon &) = delete;
    WirepostDaemon &operator=(const WirepostDaemon &) = delete;

    int run()
    {
        // ubus_reconnect registers the objects again; their ids are cleared
        // at the loss so that a failed re-registration is not taken for one
        // that worked, and an object that is not registered afterwards (also
        // one whose first registration failed) is registered once more.
        bus_.on_state_change([this](bool up) {
            if (!up) {
                forward_.slot.handle.id = 0;
                status_.slot.handle.id = 0;
                return;
            }
            print_registration(forward_.slot.handle, forward_.slot.handle.id != 0
                                                         ? 0
                                                         : bus_.add_object(&forward_.slot.handle));
            register_status();
        });
        print_registration(forward_.slot.handle, bus_.add_object(&forward_.slot.handle));
        register_status();
        uloop_run_timeout(-1);
        stop();
        return 0;
    }

    void stop()
    {
        bus_.on_state_change(nullptr);
        link_worker_.join_for(kLinkJoinLimit);
    }

  private:
    // The status object says nothing when it is registered: the lines about
    // the forwarding object stay as they are.
    void register_status()
    {
        if (status_.slot.handle.id == 0 && bus_.add_object(&status_.slot.handle) != 0 &&
            !daemonkit::stop_requested())
            console_write(Stream::out, "Fail to register the object wirepost.\n");
    }

    // Read by the status object's config method.
    const WirepostConfig config_;
    ConfigReport report_;
    TcpLink link_;
    // Registered by address: the daemon never moves.
    ForwardObject forward_;
    StatusObject status_;
    daemonkit::UbusLink &bus_;
    // Last: the thread ends before anything it uses goes.
    daemonkit::Worker link_worker_{kLinkStackBytes};
};

} // namespace

int run_wirepost(int argc, char **argv)
{
    return daemonkit::run_daemon<WirepostDaemon>(kCommandLine, argc, argv);
}
