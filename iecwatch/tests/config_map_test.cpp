// The configuration mapper: a UCI package file in, records and warnings out.
#include "config_map.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace iecwatch;

// Writes text as the file iecwatch into a fresh temporary directory and loads that directory as
// the configuration path, so each call sees only its own package.
MappedConfig load(const std::string &text)
{
    testsupport::TempDir dir("iecwatch-config");
    testsupport::write_file(dir.file("iecwatch"), text);
    return load_config(dir.path().c_str());
}

// True when any message contains part, so a test can match a piece of a long warning, such as "is
// neither".
bool has(const std::vector<std::string> &messages, const std::string &part)
{
    for (const std::string &m : messages)
        if (m.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

// A station with only a host gets no warnings, the default publish endpoint, its section name as
// station name, and clock synchronisation off.
TEST(ConfigMap, DefaultsOfAStationWithOnlyItsHost)
{
    const MappedConfig m = load("config station 'rtu1'\n\toption host '10.0.0.5'\n");
    ASSERT_TRUE(m.loaded);
    EXPECT_TRUE(m.warnings().empty());
    EXPECT_EQ(m.config.publish, "tcp://127.0.0.1:5563");
    ASSERT_EQ(m.config.stations.size(), 1u);
    const StationConfig &s = m.config.stations[0];
    EXPECT_EQ(s.name, "rtu1");
    EXPECT_EQ(s.host, "10.0.0.5");
    const int values[] = {s.port,
                          s.common_address,
                          s.originator_address,
                          s.t0,
                          s.t1,
                          s.t2,
                          s.t3,
                          s.k,
                          s.w,
                          s.gi_interval,
                          s.clock_sync_interval,
                          s.reconnect_delay};
    const int defaults[] = {2404, 1, 0, 30, 15, 10, 20, 12, 8, 0, 3600, 5};
    // The index in the failure message names the field: "value 3" is t0, whose default is 30.
    for (std::size_t i = 0; i < std::size(values); i++)
        EXPECT_EQ(values[i], defaults[i]) << "value " << i;
    EXPECT_FALSE(s.clock_sync);
}

// Each option is set to a value inside its range, several at their maximum: t3 172800, k 32767 and
// gi_interval 604800. Addresses may be written in hex, so '0xffff' gives 65535 and '0xff' gives
// 255, while a later test refuses '0x50' as a port. 'on' counts as true, and a clock_sync_interval
// of 0 is kept.
TEST(ConfigMap, EveryOptionIsTaken)
{
    const MappedConfig m = load(R"(
config iecwatch 'iecwatch'
	option enabled '1'
	option publish 'ipc:///tmp/iec.sock'

config station 'a'
	option name 'substation-7'
	option host 'rtu.example'
	option port '2404'
	option common_address '0xffff'
	option originator_address '0xff'
	option t0 '5'
	option t1 '4'
	option t2 '3'
	option t3 '172800'
	option k '32767'
	option w '100'
	option gi_interval '604800'
	option clock_sync 'on'
	option clock_sync_interval '0'
	option reconnect_delay '3600'
)");
    // The first warning is printed so that a failure shows what was objected to.
    EXPECT_TRUE(m.warnings().empty()) << (m.warnings().empty() ? "" : m.warnings()[0]);
    EXPECT_EQ(m.config.publish, "ipc:///tmp/iec.sock");
    ASSERT_EQ(m.config.stations.size(), 1u);
    const StationConfig &s = m.config.stations[0];
    EXPECT_EQ(s.name, "substation-7");
    EXPECT_EQ(s.host, "rtu.example");
    EXPECT_EQ(s.port, 2404);
    EXPECT_EQ(s.common_address, 65535);
    EXPECT_EQ(s.originator_address, 255);
    EXPECT_EQ(s.t0, 5);
    EXPECT_EQ(s.t1, 4);
    EXPECT_EQ(s.t2, 3);
    EXPECT_EQ(s.t3, 172800);
    EXPECT_EQ(s.k, 32767);
    EXPECT_EQ(s.w, 100);
    EXPECT_EQ(s.gi_interval, 604800);
    EXPECT_TRUE(s.clock_sync);
    EXPECT_EQ(s.clock_sync_interval, 0);
    EXPECT_EQ(s.reconnect_delay, 3600);
}

// A bad value of one option gives its default; the station still runs.
TEST(ConfigMap, ABadValueGivesTheDefaultAndNamesIt)
{
    // field points at the StationConfig member that must hold in_force after loading; null makes
    // the case check the name instead.
    struct Case {
        const char *options;
        const char *warning;
        int StationConfig::*field; // null: the name
        int in_force;
    };
    // Each case yields exactly one warning. A value above range, zero, negative, signed, written
    // in hex for the port, or given as a list falls back to its default. t2 equal to t1 (15) gets
    // the default 10. With t1 5 the default 10 is too large, so 4 applies. The long name has 64
    // bytes, one over the limit of 63.
    const Case cases[] = {
        {"\toption port '0'\n",
         "station 'bad': option 'port': '0' is zero; the default '2404' applies",
         &StationConfig::port, 2404},
        {"\toption port '65536'\n",
         "station 'bad': option 'port': '65536' is too large (at most 65535); the default "
         "'2404' applies",
         &StationConfig::port, 2404},
        {"\toption port '80x'\n",
         "station 'bad': option 'port': '80x' is not a whole number; the default '2404' applies",
         &StationConfig::port, 2404},
        {"\toption port '+80'\n",
         "station 'bad': option 'port': '+80' is not a whole number; the default '2404' applies",
         &StationConfig::port, 2404},
        {"\toption port '0x50'\n",
         "station 'bad': option 'port': '0x50' is not a whole number; the default '2404' applies",
         &StationConfig::port, 2404},
        {"\toption common_address '0x10000'\n",
         "station 'bad': option 'common_address': '0x10000' is too large (at most 65535); the "
         "default '1' applies",
         &StationConfig::common_address, 1},
        {"\toption common_address '0'\n",
         "station 'bad': option 'common_address': '0' is zero; the default '1' applies",
         &StationConfig::common_address, 1},
        {"\toption originator_address '256'\n",
         "station 'bad': option 'originator_address': '256' is too large (at most 255); the "
         "default '0' applies",
         &StationConfig::originator_address, 0},
        {"\toption t0 '256'\n",
         "station 'bad': option 't0': '256' is too large (at most 255); the default '30' applies",
         &StationConfig::t0, 30},
        {"\toption t3 '172801'\n",
         "station 'bad': option 't3': '172801' is too large (at most 172800); the default '20' "
         "applies",
         &StationConfig::t3, 20},
        {"\toption k '32768'\n",
         "station 'bad': option 'k': '32768' is too large (at most 32767); the default '12' "
         "applies",
         &StationConfig::k, 12},
        {"\toption w '-1'\n",
         "station 'bad': option 'w': '-1' is negative; the default '8' applies", &StationConfig::w,
         8},
        {"\toption gi_interval '604801'\n",
         "station 'bad': option 'gi_interval': '604801' is too large (at most 604800); the "
         "default '0' applies",
         &StationConfig::gi_interval, 0},
        {"\toption reconnect_delay '0'\n",
         "station 'bad': option 'reconnect_delay': '0' is zero; the default '5' applies",
         &StationConfig::reconnect_delay, 5},
        {"\tlist t0 '5'\n\tlist t0 '6'\n",
         "station 'bad': option 't0' is a list but takes one value; the default '30' applies",
         &StationConfig::t0, 30},
        {"\toption t2 '15'\n", "station 'bad': t2 (15) must be less than t1 (15); t2 10 applies",
         &StationConfig::t2, 10},
        {"\toption t1 '5'\n", "station 'bad': t2 (10) must be less than t1 (5); t2 4 applies",
         &StationConfig::t2, 4},
        {"\toption name 'x234567890123456789012345678901234567890123456789012345678901234'\n",
         "station 'bad': option 'name': "
         "'x234567890123456789012345678901234567890123456789012345678901234' is longer than 63 "
         "bytes; not set",
         nullptr, 0},
        {"\toption name 'a b'\n",
         "station 'bad': option 'name': 'a b' holds a blank or a control character; not set",
         nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        // Every case starts from a station 'bad' with host 'h', so only the options under test
        // differ.
        const MappedConfig m =
            load(std::string("config station 'bad'\n\toption host 'h'\n") + c.options);
        ASSERT_EQ(m.config.stations.size(), 1u);
        EXPECT_EQ(m.warnings(), daemonkit::Warnings{c.warning});
        const StationConfig &s = m.config.stations[0];
        // After a refused name, the section name 'bad' stays the station's name.
        if (c.field)
            EXPECT_EQ(s.*c.field, c.in_force);
        else
            EXPECT_EQ(s.name, "bad");
    }
}

// The one cosmetic value that used to cost the whole station.
TEST(ConfigMap, ABadFlagKeepsTheStation)
{
    // 'ja' is refused as a flag value, yet only the flag falls back to its default and the station
    // stays.
    const MappedConfig m = load("config station 'rtu1'\n\toption host 'h'\n"
                                "\toption clock_sync 'ja'\n");
    ASSERT_EQ(m.config.stations.size(), 1u);
    EXPECT_FALSE(m.config.stations[0].clock_sync);
    EXPECT_EQ(m.warnings(), daemonkit::Warnings{"station 'rtu1': option 'clock_sync': 'ja' is not "
                                                "an on/off value (1 or 0); the default '0' "
                                                "applies"});
}

// Only a station that cannot run is left out.
TEST(ConfigMap, AStationThatCannotRunIsLeftOut)
{
    // A good station comes first, so the last case can reuse its name.
    struct Case {
        const char *options;
        daemonkit::Warnings warnings;
    };
    // The station is left out without a host, with a refused host, or with t1 1, which leaves no
    // smaller t2. A taken name costs only the name.
    const Case cases[] = {
        {"", {"station 'bad': no usable host; left out"}},
        {"\toption host 'a b'\n",
         {"station 'bad': option 'host': 'a b' holds a blank or a control character; not set",
          "station 'bad': no usable host; left out"}},
        {"\toption host 'h'\n\toption t1 '1'\n",
         {"station 'bad': t1 (1) leaves no room for t2, which must be less; left out"}},
        {"\toption host 'h'\n\toption name 'good'\n",
         {"station 'bad': the name 'good' is taken by an earlier station; the section's name "
          "'bad' applies"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const MappedConfig m =
            load(std::string("config station 'good'\n\toption host 'h'\n\nconfig station 'bad'\n") +
                 c.options);
        EXPECT_EQ(m.config.stations.front().name, "good");
        EXPECT_EQ(m.warnings(), c.warnings);
        const bool kept = m.config.stations.size() == 2;
        // The station is kept exactly when the last warning does not say "left out". The
        // taken-name case keeps it; the other three drop it.
        EXPECT_EQ(kept, c.warnings.back().find("left out") == std::string::npos);
    }
}

// Boundary values of each range, each set in a station that is otherwise at its defaults. t2 14 is
// the largest value below the default t1 of 15.
TEST(ConfigMap, LimitsAreAccepted)
{
    struct Case {
        const char *option;
        const char *value;
    };
    const Case cases[] = {
        {"port", "1"},
        {"port", "65535"},
        {"t0", "1"},
        {"t0", "255"},
        {"t3", "1"},
        {"k", "1"},
        {"w", "1"},
        {"gi_interval", "0"},
        {"t2", "14"},
        {"reconnect_delay", "1"},
        {"originator_address", "0"},
    };
    for (const Case &c : cases) {
        const MappedConfig m =
            load(std::string("config station 's'\n\toption host 'h'\n\toption ") + c.option + " '" +
                 c.value + "'\n");
        EXPECT_EQ(m.config.stations.size(), 1u) << c.option << " " << c.value;
        // Other warnings may appear, but none may name the option under test.
        for (const std::string &warning : m.warnings())
            EXPECT_EQ(warning.find(std::string("option '") + c.option), std::string::npos)
                << warning;
    }
}

// Misspelt option and section names are reported and ignored, so a typo like gi_intervall does not
// pass silently. w 9 is above 8, two thirds of k 12, and draws a warning but is kept. The test
// expects this exact list in this order.
TEST(ConfigMap, WarningsForWhatTheMapperDoesNotKnowOrDoubts)
{
    const MappedConfig m = load(R"(
config station 'rtu1'
	option host 'h'
	option gi_intervall '60'
	option k '12'
	option w '9'

config statoin 'typo'
	option host 'h'

config iecwatch 'main'
	option publish 'tcp://0.0.0.0:5563'
	option colour 'blue'
)");
    ASSERT_EQ(m.config.stations.size(), 1u);
    EXPECT_EQ(m.config.publish, "tcp://0.0.0.0:5563");
    const std::string large_w = "station 'rtu1': w (9) is above two thirds of k (12): a station "
                                "with the same k may wait for t2 before each acknowledgement";
    const std::string open_endpoint = "iecwatch 'main': option 'publish': 'tcp://0.0.0.0:5563' is "
                                      "not a loopback address: the data is offered to the network";
    EXPECT_EQ(m.warnings(),
              (daemonkit::Warnings{"station 'rtu1': unknown option 'gi_intervall', ignored",
                                   "section 'typo': unknown section type 'statoin', ignored",
                                   "iecwatch 'main': unknown option 'colour', ignored", large_w,
                                   open_endpoint}));
}

// Section 'two' asks for the taken name 'one' and falls back to 'two'. Section 'three' takes
// 'four', so section 'four' finds its own name taken and is left out, which leaves one, two and
// four. The udp endpoint is refused and the default publish endpoint stays.
TEST(ConfigMap, DuplicateNamesAndABadEndpoint)
{
    const MappedConfig m = load(R"(
config iecwatch
	option publish 'udp://127.0.0.1:1'

config station 'one'
	option host 'h1'

config station 'two'
	option name 'one'
	option host 'h2'

config station 'three'
	option name 'four'
	option host 'h3'

config station 'four'
	option host 'h4'
)");
    ASSERT_EQ(m.config.stations.size(), 3u);
    EXPECT_EQ(m.config.stations[0].host, "h1");
    EXPECT_EQ(m.config.stations[1].name, "two");
    EXPECT_EQ(m.config.stations[2].name, "four");
    EXPECT_TRUE(has(m.warnings(), "station 'two': the name 'one' is taken by an earlier station; "
                                  "the section's name 'two' applies"));
    EXPECT_TRUE(has(m.warnings(), "station 'four': the name 'four' is taken by an earlier "
                                  "station; left out"));
    EXPECT_TRUE(has(m.warnings(), "option 'publish': 'udp://127.0.0.1:1' is neither"));
    EXPECT_EQ(m.config.publish, "tcp://127.0.0.1:5563") << "the default stays";
}

// check_publish_endpoint returns an error text that is empty when the endpoint is accepted, and
// fills warning for an endpoint reachable beyond loopback.
TEST(ConfigMap, PublishEndpoints)
{
    enum class Verdict { taken, taken_with_warning, refused };
    struct Case {
        const char *endpoint;
        Verdict verdict;
    };
    // Refused here: a tcp endpoint without a port, port 0, an empty host, ipc without a path, and
    // the inproc scheme. Warned: a non-loopback address and the wildcard *.
    const Case cases[] = {
        {"tcp://127.0.0.1:5563", Verdict::taken},
        {"tcp://localhost:1", Verdict::taken},
        {"tcp://[::1]:5563", Verdict::taken},
        {"tcp://127.0.0.2:5563", Verdict::taken},
        {"ipc:///var/run/iec", Verdict::taken},
        {"tcp://192.168.1.1:5563", Verdict::taken_with_warning},
        {"tcp://*:5563", Verdict::taken_with_warning},
        {"tcp://127.0.0.1", Verdict::refused},
        {"tcp://127.0.0.1:0", Verdict::refused},
        {"tcp://:5563", Verdict::refused},
        {"ipc://", Verdict::refused},
        {"inproc://x", Verdict::refused},
    };
    for (const Case &c : cases) {
        std::string warning;
        const std::string error = check_publish_endpoint(c.endpoint, warning);
        EXPECT_EQ(error.empty(), c.verdict != Verdict::refused) << c.endpoint << ": " << error;
        EXPECT_EQ(!warning.empty(), c.verdict == Verdict::taken_with_warning) << c.endpoint;
    }
}

// Without the package file nothing loads: loaded is false, no station is mapped, a warning says
// why, and path still reports the directory that was asked for.
TEST(ConfigMap, AMissingPackageIsNotLoaded)
{
    testsupport::TempDir dir("iecwatch-config");
    const MappedConfig m = load_config(dir.path().c_str());
    EXPECT_FALSE(m.loaded);
    EXPECT_TRUE(m.config.stations.empty());
    EXPECT_TRUE(has(m.warnings(), "cannot load the package iecwatch"));
    EXPECT_EQ(m.path, dir.path());
}
