/*
 * Turns the UCI package iecwatch into a Config. daemonkit reads each section against the option
 * tables here, with their ranges and fallbacks, and Mapper then walks the mapped sections in
 * order. The iecwatch section sets the publish endpoint, and every other section becomes a station
 * after checks. These checks may adjust a value with a warning or leave the station out. Adjusted
 * values are written back into the mapped section, and station_sections keeps each accepted
 * station's section index in step with config.stations. A package that cannot be loaded yields the
 * default Config and one warning.
 */
#include "config_map.h"

#include <set>
#include <string_view>

namespace iecwatch
{

namespace
{

using daemonkit::MappedSection;
using daemonkit::number_option;
using daemonkit::OptionRule;
using daemonkit::ValueKind;

std::string quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// A name or host goes into status texts and resolver calls as one word.
std::string one_word(std::string_view text)
{
    // An empty result means the text is accepted; any other text is the reason it is not.
    if (text.empty())
        return "is empty";
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ')
            return "holds a blank or a control character";
    return {};
}

// Each member indexes kStationOptions, so the order here must match that table; the static_assert
// below checks only the count.
enum class StationOption {
    name,
    host,
    port,
    common_address,
    originator_address,
    t0,
    t1,
    t2,
    t3,
    k,
    w,
    gi_interval,
    clock_sync,
    clock_sync_interval,
    reconnect_delay,
    count
};

const OptionRule kStationOptions[] = {
    {.name = "name", .kind = ValueKind::text, .max_length = kMaxNameLength, .check = one_word},
    {.name = "host", .kind = ValueKind::text, .max_length = kMaxHostLength, .check = one_word},
    number_option("port", "2404", 1, 65535),
    number_option("common_address", "1", 1, 65535, true),
    number_option("originator_address", "0", 0, 255, true),
    number_option("t0", "30", 1, 255),
    number_option("t1", "15", 1, 255),
    number_option("t2", "10", 1, 254),
    number_option("t3", "20", 1, 172800),
    number_option("k", "12", 1, 32767),
    number_option("w", "8", 1, 32767),
    number_option("gi_interval", "0", 0, 604800),
    {.name = "clock_sync", .kind = ValueKind::flag, .fallback = "0"},
    number_option("clock_sync_interval", "3600", 0, 604800),
    number_option("reconnect_delay", "5", 1, 3600),
};
static_assert(std::size(kStationOptions) == static_cast<std::size_t>(StationOption::count));

enum class ServiceOption { enabled, publish, count };

const OptionRule kServiceOptions[] = {
    // Read by the init script, which starts the daemon only when it is 1.
    {.name = "enabled", .kind = ValueKind::flag, .fallback = "0"},
    {.name = "publish", .kind = ValueKind::text, .fallback = kDefaultPublish},
};
static_assert(std::size(kServiceOptions) == static_cast<std::size_t>(ServiceOption::count));

const daemonkit::SectionRule kSections[] = {
    {"iecwatch", kServiceOptions},
    {"station", kStationOptions},
};
const daemonkit::PackageRule kPackageRule{kSections, {}};

int whole(const MappedSection &s, StationOption option)
{
    // Every range in the tables fits in int, so the cast keeps the value.
    return static_cast<int>(s[option].whole);
}

class Mapper
{
  public:
    explicit Mapper(MappedConfig &out) : out_(out), package_(out.package) {}

    void map()
    {
        // Sections are handled in package order, so a later iecwatch section overrides an earlier
        // one, and the first station to use a name keeps it.
        for (std::size_t i = 0; i < package_.sections.size(); ++i) {
            MappedSection &s = package_.sections[i];
            if (std::string_view(s.type()) == "iecwatch")
                service(s);
            else
                station(s, i);
        }
    }

  private:
    // The last section counts.
    void service(MappedSection &s)
    {
        daemonkit::OptionValue &publish = s[ServiceOption::publish];
        std::string warning;
        // An error means the endpoint cannot be used, so the default replaces it, in the mapped
        // section as well. A warning alone keeps the value.
        const std::string error = check_publish_endpoint(publish.text, warning);
        if (!error.empty()) {
            package_.warn(s, "option 'publish': " + error + "; the default " +
                                 quoted(kDefaultPublish) + " applies");
            publish.text = kDefaultPublish;
        } else if (!warning.empty()) {
            package_.warn(s, "option 'publish': " + warning);
        }
        out_.config.publish = publish.text;
    }

    void station(MappedSection &s, std::size_t index)
    {
        StationConfig station;
        // An unset name falls back to the section's name.
        station.name = s.text_or(StationOption::name, s.name());
        // Without a host there is nothing to connect to, so the station is dropped before its
        // other values are read.
        if (!s[StationOption::host].set)
            return package_.leave_out(s, "no usable host");
        station.host = s[StationOption::host].text;
        station.port = whole(s, StationOption::port);
        station.common_address = whole(s, StationOption::common_address);
        station.originator_address = whole(s, StationOption::originator_address);
        station.t0 = whole(s, StationOption::t0);
        station.t1 = whole(s, StationOption::t1);
        station.t2 = whole(s, StationOption::t2);
        station.t3 = whole(s, StationOption::t3);
        station.k = whole(s, StationOption::k);
        station.w = whole(s, StationOption::w);
        station.gi_interval = whole(s, StationOption::gi_interval);
        station.clock_sync = s[StationOption::clock_sync].flag;
        station.clock_sync_interval = whole(s, StationOption::clock_sync_interval);
        station.reconnect_delay = whole(s, StationOption::reconnect_delay);
        // t2 must be less than t1. For t1 15 and t2 20, t2 becomes min(10, 14) = 10, and for t1 5
        // it becomes 4. t1 1 leaves no valid t2, so the station is left out.
        if (station.t2 >= station.t1) {
            if (station.t1 < 2)
                return package_.leave_out(s, "t1 (" + std::to_string(station.t1) +
                                                 ") leaves no room for t2, which must be less");
            const int t2 = std::min(10, station.t1 - 1);
            package_.warn(s, "t2 (" + std::to_string(station.t2) + ") must be less than t1 (" +
                                 std::to_string(station.t1) + "); t2 " + std::to_string(t2) +
                                 " applies");
            station.t2 = t2;
            // Written back so that the mapped section shows the value in use.
            s[StationOption::t2].whole = t2;
            s[StationOption::t2].text = std::to_string(t2);
        }
        // On a clash the section's own name is tried instead, unless it is the same text or is
        // also taken. Inserting it into names_ reserves it against later stations.
        if (!names_.insert(station.name).second) {
            if (station.name == s.name() || !names_.insert(s.name()).second)
                return package_.leave_out(s, "the name " + quoted(station.name) +
                                                 " is taken by an earlier station");
            package_.warn(s, "the name " + quoted(station.name) +
                                 " is taken by an earlier station; the section's name " +
                                 quoted(s.name()) + " applies");
            station.name = s.name();
            // Marked unset so that the name option no longer counts as given.
            s[StationOption::name].set = false;
        }
        // Warns when 3w > 2k, for example w 9 with k 12 (27 > 24). The defaults, w 8 with k 12,
        // give 24 and pass.
        if (station.w * 3 > station.k * 2)
            package_.warn(s, "w (" + std::to_string(station.w) + ") is above two thirds of k (" +
                                 std::to_string(station.k) +
                                 "): a station with the same k may wait for t2 before each "
                                 "acknowledgement");
        out_.config.stations.push_back(std::move(station));
        // Pushed right after the station, so the same index finds a station and its section.
        out_.station_sections.push_back(index);
    }

    MappedConfig &out_;
    daemonkit::MappedPackage &package_;
    std::set<std::string> names_;
};

bool is_loopback(std::string_view host)
{
    return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost" ||
           host.substr(0, 4) == "127.";
}

MappedConfig map_mapped(daemonkit::MappedPackage package, const char *config_dir)
{
    MappedConfig out;
    out.package = std::move(package);
    out.loaded = out.package.loaded;
    out.path = config_dir ? config_dir : "";
    // Without a package nothing is mapped, and the Config keeps its defaults.
    if (!out.loaded) {
        out.package.warnings.push_back("cannot load the package iecwatch: " + out.package.problem);
        return out;
    }
    Mapper(out).map();
    return out;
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
    // The last colon separates the port, so a bracketed IPv6 host such as [::1] keeps its own
    // colons. A colon at position 0 means the host is empty.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return quoted(text) + " is not tcp://HOST:PORT";
    const daemonkit::WholeNumber port =
        daemonkit::parse_whole_number(rest.substr(colon + 1), {1, 65535});
    if (port.verdict != daemonkit::NumberVerdict::valid)
        return quoted(text) + " has no port from 1 to 65535";
    // A non-loopback host is accepted with a warning, and the returned error stays empty.
    if (!is_loopback(rest.substr(0, colon)))
        warning = quoted(text) + " is not a loopback address: the data is offered to the network";
    return {};
}

MappedConfig map_config(uci_package *package)
{
    // No directory is involved here, so path stays empty.
    return map_mapped(daemonkit::map_package(package, kPackageRule), nullptr);
}

MappedConfig load_config(const char *config_dir)
{
    return map_mapped(daemonkit::load_package(config_dir, "iecwatch", kPackageRule), config_dir);
}

} // namespace iecwatch
