#include "daemon.h"

#include "config_map.h"
#include "payload.h"
#include "publisher.h"
#include "station.h"
#include "ubus_service.h"

#include "cmdline/option_parser.h"
#include "daemonkit/console.h"
#include "daemonkit/stop_signals.h"
#include "daemonkit/ubus_link.h"

#include <cstdio>
#include <exception>

using daemonkit::console_print;
using daemonkit::Stream;

namespace iecwatch
{

namespace
{

struct Options {
    const char *config_path = nullptr;
};

Options parse_options(int argc, char **argv)
{
    static Options options;
    static const OptionSpec specs[] = {
        {OPTION_COUNTER, 'h', "help", nullptr, "show this help message and exit",
         option_help_callback, 0, OPTION_NO_NEGATION},
        {OPTION_STRING, 'p', "path", &options.config_path, "UCI configuration directory", nullptr,
         0, 0},
        {OPTION_END, 0, nullptr, nullptr, nullptr, nullptr, 0, 0},
    };
    static const char *const usage_lines[] = {"iecwatch [options]", nullptr};
    OptionParser parser;
    option_parser_init(&parser, specs, usage_lines, 0);
    option_parser_describe(
        &parser, "\nControlling station of IEC 60870-5-104: publishes what the stations send.", "");
    option_parser_parse(&parser, argc, argv);
    return options;
}

std::string every(int seconds, const char *what)
{
    if (seconds == 0)
        return std::string(what) + " at each start";
    return std::string(what) + " every " + std::to_string(seconds) + " s";
}

void print_configuration(const MappedConfig &mapped)
{
    for (const std::string &error : mapped.errors)
        console_print(Stream::err, "iecwatch: config: %s\n", error.c_str());
    for (const std::string &warning : mapped.warnings)
        console_print(Stream::out, "iecwatch: config: %s\n", warning.c_str());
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
        console_print(Stream::out, "iecwatch: no station configured\n");
}

// The daemon's objects: the stations publish through it, ubus reads them.
class Daemon final : public AsduSink
{
  public:
    Daemon(daemonkit::UbusLink &link, const MappedConfig &mapped, Publisher &publisher)
        : publisher_(publisher), service_(link, mapped, publisher, stations_)
    {
        for (const StationConfig &config : mapped.config.stations)
            stations_.push_back(std::make_unique<Station>(config, *this));
        payload_.reserve(4096);
    }
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    // The link must be connected and outlive the daemon.
    int run()
    {
        if (!service_.register_object())
            return 1;
        for (auto &station : stations_)
            station->start();
        console_print(Stream::out, "publishing on %s\n", publisher_.endpoint().c_str());
        uloop_run();
        for (auto &station : stations_)
            station->stop();
        return 0;
    }

    int monitoring_asdu(const Station &station, const CS104_ASDUView &asdu) override
    {
        const int objects = build_payload(payload_, station.config().name, asdu);
        publisher_.publish(payload_);
        return objects;
    }

  private:
    Publisher &publisher_;
    Stations stations_;
    UbusService service_;
    std::string payload_; // reused for every message
};

} // namespace

int run_iecwatch(int argc, char **argv)
{
    const Options options = parse_options(argc, argv);
    daemonkit::console_make_nonblocking();
    const MappedConfig mapped = load_config(options.config_path);
    print_configuration(mapped);
    daemonkit::install_stop_signals();
    uloop_init();
    daemonkit::watch_stop_signals();
    int status = 255;
    try {
        Publisher publisher;
        std::string error;
        daemonkit::UbusLink link;
        if (!publisher.bind(mapped.config.publish, error)) {
            console_print(Stream::err, "iecwatch: cannot bind %s: %s\n",
                          mapped.config.publish.c_str(), error.c_str());
            status = 1;
        } else if (!link.connect()) {
            console_print(Stream::err, "iecwatch: cannot connect to ubus\n");
        } else {
            Daemon daemon(link, mapped, publisher);
            status = daemon.run();
        }
    } catch (const std::exception &e) {
        // Out of memory or descriptors at start-up.
        console_print(Stream::err, "iecwatch: %s\n", e.what());
        status = 1;
    }
    uloop_done();
    return status;
}

} // namespace iecwatch
