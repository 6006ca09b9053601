#include "config_map.h"

#include <optional>
#include <set>
#include <string_view>

#include "daemonkit/config_audit.h"
#include "daemonkit/number_syntax.h"
#include "daemonkit/platform.h"
#include "daemonkit/uci_package.h"

namespace iecwatch
{

namespace
{

std::string quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// A whole number from min to max in the daemons' one number syntax
// (daemonkit/number_syntax.h; "0x" only where `hex`). Returns the error
// text, or empty.
std::string parse_number(std::string_view text, long min, long max, bool hex, long &out)
{
    const daemonkit::WholeNumber number = daemonkit::parse_whole_number(text, {min, max, hex});
    if (number.verdict != daemonkit::NumberVerdict::valid)
        return quoted(text) + " is not a number from " + std::to_string(min) + " to " +
               std::to_string(max);
    out = static_cast<long>(number.value);
    return {};
}

std::string parse_bool(std::string_view text, bool &out)
{
    const std::optional<bool> flag = daemonkit::parse_flag(text);
    if (!flag)
        return quoted(text) + " is not 0 or 1";
    out = *flag;
    return {};
}

std::string parse_text(std::string_view text, std::size_t max, std::string &out)
{
    if (text.empty())
        return "is empty";
    if (text.size() > max)
        return "is longer than " + std::to_string(max) + " characters";
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ')
            return quoted(text) + " holds a blank or a control character";
    out = text;
    return {};
}

// The whole-number options of a station, with their ranges.
struct NumberOption {
    const char *name;
    long min, max;
    int StationConfig::*field;
    bool hex; // an address: "0x" is taken too
};

const NumberOption station_numbers[] = {
    {"port", 1, 65535, &StationConfig::port, false},
    {"common_address", 1, 65535, &StationConfig::common_address, true},
    {"originator_address", 0, 255, &StationConfig::originator_address, true},
    {"t0", 1, 255, &StationConfig::t0, false},
    {"t1", 1, 255, &StationConfig::t1, false},
    {"t2", 1, 254, &StationConfig::t2, false},
    {"t3", 1, 172800, &StationConfig::t3, false},
    {"k", 1, 32767, &StationConfig::k, false},
    {"w", 1, 32767, &StationConfig::w, false},
    {"gi_interval", 0, 604800, &StationConfig::gi_interval, false},
    {"clock_sync_interval", 0, 604800, &StationConfig::clock_sync_interval, false},
    {"reconnect_delay", 1, 3600, &StationConfig::reconnect_delay, false},
};

// Takes one option of a station; returns the error text, or empty. `known`
// is false for an option the station does not have.
std::string take_station_option(StationConfig &station, std::string_view name,
                                std::string_view value, bool &known)
{
    known = true;
    if (name == "name")
        return parse_text(value, kMaxNameLength, station.name);
    if (name == "host")
        return parse_text(value, kMaxHostLength, station.host);
    if (name == "clock_sync")
        return parse_bool(value, station.clock_sync);
    for (const NumberOption &option : station_numbers) {
        if (name != option.name)
            continue;
        long number = 0;
        std::string error = parse_number(value, option.min, option.max, option.hex, number);
        if (error.empty())
            station.*option.field = static_cast<int>(number);
        return error;
    }
    known = false;
    return {};
}

class Mapper
{
  public:
    explicit Mapper(MappedConfig &out) : out_(out) {}

    void section(uci_section *s)
    {
        const std::string type = s->type, name = s->e.name;
        if (type == "station")
            station(s, name);
        else if (type == "iecwatch")
            service(s, name);
        else
            out_.warnings.push_back("section " + quoted(name) + ": unknown section type " +
                                    quoted(type) + ", ignored");
    }

  private:
    // Calls take(option name, value) for each option; a list is taken as
    // its last value, with a warning.
    template <class Take> void each_option(uci_section *s, const std::string &where, Take take)
    {
        uci_element *e = nullptr;
        uci_foreach_element(&s->options, e)
        {
            uci_option *o = uci_to_option(e);
            if (o->type == UCI_TYPE_STRING) {
                take(std::string_view(e->name), std::string_view(o->v.string));
                continue;
            }
            out_.warnings.push_back(where + ": option " + quoted(e->name) +
                                    " is a list; its last value is taken");
            uci_element *item = nullptr;
            const char *last = nullptr;
            uci_foreach_element(&o->v.list, item) last = item->name;
            if (last)
                take(std::string_view(e->name), std::string_view(last));
        }
    }

    void service(uci_section *s, const std::string &name)
    {
        const std::string where = "iecwatch " + quoted(name);
        each_option(s, where, [&](std::string_view option, std::string_view value) {
            if (option == "enabled")
                return; // the init script's
            if (option != "publish") {
                out_.warnings.push_back(where + ": unknown option " + quoted(option));
                return;
            }
            std::string warning;
            const std::string error = check_publish_endpoint(std::string(value), warning);
            if (!error.empty()) {
                out_.errors.push_back(where + ": option 'publish': " + error + "; " +
                                      kDefaultPublish + " is used");
                out_.config.publish = kDefaultPublish;
                return;
            }
            if (!warning.empty())
                out_.warnings.push_back(where + ": option 'publish': " + warning);
            out_.config.publish = value;
        });
    }

    void station(uci_section *s, const std::string &section_name)
    {
        const std::string where = "station " + quoted(section_name);
        StationConfig station;
        station.name = section_name;
        std::string error;
        each_option(s, where, [&](std::string_view option, std::string_view value) {
            bool known = false;
            std::string why = take_station_option(station, option, value, known);
            if (!known)
                out_.warnings.push_back(where + ": unknown option " + quoted(option));
            else if (!why.empty() && error.empty())
                error = "option " + quoted(option) + ": " + why;
        });
        if (error.empty() && station.host.empty())
            error = "option 'host' is missing";
        if (error.empty() && station.t2 >= station.t1)
            error = "t2 (" + std::to_string(station.t2) + ") must be less than t1 (" +
                    std::to_string(station.t1) + ")";
        if (error.empty() && !names_.insert(station.name).second)
            error = "the name " + quoted(station.name) + " is taken by an earlier station";
        if (!error.empty()) {
            out_.errors.push_back(where + ": " + error + "; station left out");
            return;
        }
        if (station.w * 3 > station.k * 2)
            out_.warnings.push_back(where + ": w (" + std::to_string(station.w) +
                                    ") is above two thirds of k (" + std::to_string(station.k) +
                                    "): a station with the same k may wait for t2 before each "
                                    "acknowledgement");
        out_.config.stations.push_back(std::move(station));
    }

    MappedConfig &out_;
    std::set<std::string> names_;
};

bool is_loopback(std::string_view host)
{
    return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost" ||
           host.substr(0, 4) == "127.";
}

} // namespace

std::string check_publish_endpoint(const std::string &endpoint, std::string &warning)
{
    warning.clear();
    const std::string_view text(endpoint);
    if (text.substr(0, 6) == "ipc://")
        return text.size() > 6 ? std::string() : quoted(text) + " has no path";
    if (text.substr(0, 6) != "tcp://")
        return quoted(text) + " is neither tcp://HOST:PORT nor ipc://PATH";
    const std::string_view rest = text.substr(6);
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return quoted(text) + " is not tcp://HOST:PORT";
    long port = 0;
    if (!parse_number(rest.substr(colon + 1), 1, 65535, false, port).empty())
        return quoted(text) + " has no port from 1 to 65535";
    if (!is_loopback(rest.substr(0, colon)))
        warning = quoted(text) + " is not a loopback address: the data is offered to the network";
    return {};
}

MappedConfig map_config(uci_package *package)
{
    MappedConfig out;
    out.loaded = true;
    Mapper mapper(out);
    uci_element *e = nullptr;
    uci_foreach_element(&package->sections, e) mapper.section(uci_to_section(e));
    return out;
}

MappedConfig load_config(const char *config_dir)
{
    const daemonkit::UciPackage package(config_dir, "iecwatch");
    if (!package.get()) {
        MappedConfig out;
        out.errors.push_back("cannot load the package iecwatch: " + package.problem());
        out.path = config_dir ? config_dir : "";
        return out;
    }
    // The records copy every text, so the package can go with this function.
    MappedConfig out = map_config(package.get());
    out.path = config_dir ? config_dir : "";
    return out;
}

} // namespace iecwatch
