// The configuration mapper: a UCI package file in, records, errors and
// warnings out.
#include "config_map.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace iecwatch;

MappedConfig load(const std::string &text)
{
    testsupport::TempDir dir("iecwatch-config");
    testsupport::write_file(dir.file("iecwatch"), text);
    return load_config(dir.path().c_str());
}

bool has(const std::vector<std::string> &messages, const std::string &part)
{
    for (const std::string &m : messages)
        if (m.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(ConfigMap, DefaultsOfAStationWithOnlyItsHost)
{
    const MappedConfig m = load("config station 'rtu1'\n\toption host '10.0.0.5'\n");
    ASSERT_TRUE(m.loaded);
    EXPECT_TRUE(m.errors.empty());
    EXPECT_TRUE(m.warnings.empty());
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
    for (std::size_t i = 0; i < std::size(values); i++)
        EXPECT_EQ(values[i], defaults[i]) << "value " << i;
    EXPECT_FALSE(s.clock_sync);
}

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
    EXPECT_TRUE(m.errors.empty()) << (m.errors.empty() ? "" : m.errors[0]);
    EXPECT_TRUE(m.warnings.empty()) << (m.warnings.empty() ? "" : m.warnings[0]);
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

TEST(ConfigMap, ABadValueLeavesTheStationOutAndNamesIt)
{
    struct Case {
        const char *options;
        const char *error;
    };
    const Case cases[] = {
        {"", "option 'host' is missing"},
        {"\toption host 'a b'\n", "option 'host': 'a b' holds a blank"},
        {"\toption host 'h'\n\toption port '0'\n",
         "option 'port': '0' is not a number from 1 to 65535"},
        {"\toption host 'h'\n\toption port '65536'\n", "option 'port': '65536' is not"},
        {"\toption host 'h'\n\toption port '80x'\n", "option 'port': '80x' is not"},
        {"\toption host 'h'\n\toption port '+80'\n", "option 'port': '+80' is not"},
        {"\toption host 'h'\n\toption port '0x50'\n", "option 'port': '0x50' is not"},
        {"\toption host 'h'\n\toption common_address '0x10000'\n", "option 'common_address'"},
        {"\toption host 'h'\n\toption common_address '0'\n", "option 'common_address'"},
        {"\toption host 'h'\n\toption originator_address '256'\n", "option 'originator_address'"},
        {"\toption host 'h'\n\toption t0 '256'\n", "option 't0'"},
        {"\toption host 'h'\n\toption t1 '0'\n", "option 't1'"},
        {"\toption host 'h'\n\toption t3 '172801'\n", "option 't3'"},
        {"\toption host 'h'\n\toption k '32768'\n", "option 'k'"},
        {"\toption host 'h'\n\toption w '-1'\n", "option 'w'"},
        {"\toption host 'h'\n\toption gi_interval '604801'\n", "option 'gi_interval'"},
        {"\toption host 'h'\n\toption clock_sync '2'\n", "option 'clock_sync': '2' is not 0 or 1"},
        {"\toption host 'h'\n\toption reconnect_delay '0'\n", "option 'reconnect_delay'"},
        {"\toption host 'h'\n\toption t2 '15'\n", "t2 (15) must be less than t1 (15)"},
        {"\toption host 'h'\n\toption t1 '5'\n", "t2 (10) must be less than t1 (5)"},
        {"\toption host 'h'\n\toption name "
         "'x234567890123456789012345678901234567890123456789012345678901234'\n",
         "longer than 63 characters"},
    };
    for (const Case &c : cases) {
        const MappedConfig m =
            load(std::string("config station 'good'\n\toption host 'h'\n\nconfig station 'bad'\n") +
                 c.options);
        ASSERT_EQ(m.config.stations.size(), 1u) << c.options;
        EXPECT_EQ(m.config.stations[0].name, "good");
        ASSERT_EQ(m.errors.size(), 1u) << c.options;
        EXPECT_TRUE(has(m.errors, "station 'bad': ")) << m.errors[0];
        EXPECT_TRUE(has(m.errors, c.error)) << m.errors[0];
        EXPECT_TRUE(has(m.errors, "; station left out")) << m.errors[0];
    }
}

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
        EXPECT_TRUE(m.errors.empty()) << c.option << " " << c.value;
    }
}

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

config iecwatch
	option publish 'tcp://0.0.0.0:5563'
	option colour 'blue'
)");
    EXPECT_TRUE(m.errors.empty());
    ASSERT_EQ(m.config.stations.size(), 1u);
    EXPECT_EQ(m.config.publish, "tcp://0.0.0.0:5563");
    EXPECT_TRUE(has(m.warnings, "station 'rtu1': unknown option 'gi_intervall'"));
    EXPECT_TRUE(has(m.warnings, "station 'rtu1': w (9) is above two thirds of k (12)"));
    EXPECT_TRUE(has(m.warnings, "unknown section type 'statoin'"));
    EXPECT_TRUE(has(m.warnings, "unknown option 'colour'"));
    EXPECT_TRUE(has(m.warnings, "is not a loopback address"));
    EXPECT_EQ(m.warnings.size(), 5u);
}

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
)");
    ASSERT_EQ(m.config.stations.size(), 1u);
    EXPECT_EQ(m.config.stations[0].host, "h1");
    EXPECT_TRUE(has(m.errors, "station 'two': the name 'one' is taken by an earlier station"));
    EXPECT_TRUE(has(m.errors, "option 'publish': 'udp://127.0.0.1:1' is neither"));
    EXPECT_EQ(m.config.publish, "tcp://127.0.0.1:5563") << "the default stays";
}

TEST(ConfigMap, PublishEndpoints)
{
    enum class Verdict { taken, taken_with_warning, refused };
    struct Case {
        const char *endpoint;
        Verdict verdict;
    };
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

TEST(ConfigMap, AMissingPackageIsNotLoaded)
{
    testsupport::TempDir dir("iecwatch-config");
    const MappedConfig m = load_config(dir.path().c_str());
    EXPECT_FALSE(m.loaded);
    EXPECT_TRUE(m.config.stations.empty());
    EXPECT_TRUE(has(m.errors, "cannot load the package iecwatch"));
    EXPECT_EQ(m.path, dir.path());
}
