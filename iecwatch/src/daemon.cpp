/*
 * Builds and runs the daemon: it loads and prints the configuration, binds the publisher, makes
 * one Station per configured station, registers the ubus object and runs the uloop event loop
 * until a stop. The Daemon is every station's AsduSink, so each ASDU or link change a station
 * reports is written as JSON into one reused buffer and passed to the Publisher. The order of the
 * members matters. service_ is built last, from references to the others, and is destroyed first;
 * stations_ is destroyed before publisher_, through which they publish. When the loop ends, stop()
 * gives the stations time to end data transfer before abandoning them.
 */
#include "daemon.h"

#include "clock.h"
#include "config_map.h"
#include "payload.h"
#include "publisher.h"
#include "station.h"
#include "ubus_service.h"

#include "daemonkit/config_map.h"
#include "daemonkit/console.h"
#include "daemonkit/daemon_main.h"
#include "daemonkit/ubus_link.h"

#include <algorithm>

using daemonkit::console_print;
using daemonkit::Stream;

namespace iecwatch
{

namespace
{

const daemonkit::CommandLine kCommandLine{
    .name = "iecwatch",
    .description = "\nControlling station of IEC 60870-5-104: publishes what the stations send.",
    .print_path = false,
    .no_broker_line = "cannot connect to ubus\n",
};

// Phrases a periodic action for the start-up listing; an interval of 0 means once at each start.
// For example, every(60, "interrogation") gives "interrogation every 60 s" and every(0, "clock
// sync") gives "clock sync at each start".
std::string every(int seconds, const char *what)
{
    if (seconds == 0)
        return std::string(what) + " at each start";
    return std::string(what) + " every " + std::to_string(seconds) + " s";
}

// The start-up listing on standard output, then the configuration's
// warnings on standard error, as the other daemons print them.
void print_configuration(const MappedConfig &mapped)
{
    // One line per station; the clock-sync part is left out entirely when clock_sync is off, so
    // the line ends after the interrogation phrase.
    for (const StationConfig &s : mapped.config.stations) {
        const std::string sync =
            s.clock_sync ? ", " + every(s.clock_sync_interval, "clock sync") : std::string();
        console_print(Stream::out,
                      "station %s: %s:%d common address %d, t0 %d t1 %d t2 %d t3 %d, k %d w %d, "
                      "%s%s\n",
                      s.name.c_str(), s.host.c_str(), s.port, s.common_address, s.t0, s.t1, s.t2,
                      s.t3, s.k, s.w, every(s.gi_interval, "interrogation").c_str(), sync.c_str());
    }
    if (mapped.config.stations.empty())
        console_print(Stream::out, "no station configured\n");
    daemonkit::print_warnings(mapped.warnings());
}

// The daemon's objects: the stations publish through it, ubus reads them.
class Daemon final : public AsduSink
{
  public:
    // mapped_ is filled in the initialiser list because it is const and service_ is built from it;
    // the configuration is printed before the bind so it shows even when the bind fails.
    Daemon(const daemonkit::StandardOptions &options, daemonkit::UbusLink &link)
        : mapped_(load_config(options.config_path)), service_(link, mapped_, publisher_, stations_)
    {
        print_configuration(mapped_);
        std::string error;
        if (!publisher_.bind(mapped_.config.publish, error)) {
            // A stop during the start interrupts the bind: an ordinary end.
            if (daemonkit::stop_requested())
                throw daemonkit::StartFailed{"", 0};
            console_print(Stream::err, "cannot bind %s: %s\n", mapped_.config.publish.c_str(),
                          error.c_str());
            // Status 1 here is the exit status daemon.h gives for a publisher that cannot bind.
            throw daemonkit::StartFailed{"", 1};
        }
        // Stations are made only after a successful bind, so a failed start never has a station to
        // tear down; each gets this Daemon as its sink.
        for (const StationConfig &config : mapped_.config.stations)
            stations_.push_back(std::make_unique<Station>(config, *this));
        // payload_ is cleared and refilled for each message, so this one reservation spares most
        // reallocations.
        payload_.reserve(4096);
    }
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    int run()
    {
        // A failed registration while a stop is pending is treated as an ordinary end (status 0);
        // the stations have not been started yet at this point.
        if (!service_.register_object())
            return daemonkit::stop_requested() ? 0 : 1;
        console_print(Stream::out, "publishing on %s\n", publisher_.endpoint().c_str());
        for (auto &station : stations_)
            station->start();
        // Blocks until the loop is ended; stop() then runs the loop again on its own terms.
        uloop_run();
        stop();
        return 0;
    }

    // Ends data transfer with every station: the loop runs on until each
    // has its STOPDT con or its t1 has run out (or another stop signal).
    void stop()
    {
        int longest_t1 = 0;
        for (auto &station : stations_) {
            station->stop();
            longest_t1 = std::max(longest_t1, station->config().t1);
        }
        // The deadline allows the longest t1 of all stations plus half a second; for example, t1
        // values of 15 and 30 give now + 30500 ms.
        const uint64_t end = monotonic_ms() + static_cast<uint64_t>(longest_t1) * 1000 + 500;
        const auto all_stopped = [this] {
            for (const auto &station : stations_)
                if (!station->stopped())
                    return false;
            return true;
        };
        // Runs the loop in slices of at most 50 ms, so all_stopped is checked again at least that
        // often until every station is stopped or the deadline passes.
        for (uint64_t now = monotonic_ms(); !all_stopped() && now < end; now = monotonic_ms())
            uloop_run_timeout(static_cast<int>(std::min<uint64_t>(end - now, 50)));
        // Every station is abandoned, including those that already confirmed the stop.
        for (auto &station : stations_)
            station->abandon();
    }

    // The station passes `objects` by reference, and it receives the number of information objects
    // written to the payload; the Offer returned is the publisher's own answer to the data
    // message.
    Offer monitoring_asdu(const Station &station, uint64_t seq, const CS104_ASDUView &asdu,
                          int &objects) override
    {
        objects = build_payload(payload_, station.config().name, seq, asdu);
        return publisher_.publish_data(payload_);
    }

    // Nothing is returned here: the publisher queues a link message it cannot send at once.
    void link_change(const Station &station, uint64_t seq, bool up, const char *reason) override
    {
        build_link_payload(payload_, station.config().name, seq, up, reason);
        publisher_.publish_link(payload_);
    }

  private:
    // Declaration order is also construction order: mapped_, publisher_ and stations_ must exist
    // before service_, which is given references to all three.
    const MappedConfig mapped_;
    Publisher publisher_;
    Stations stations_;
    UbusService service_;
    std::string payload_; // reused for every message
};

} // namespace

int run_iecwatch(int argc, char **argv)
{
    return daemonkit::run_daemon<Daemon>(kCommandLine, argc, argv);
}

} // namespace iecwatch
