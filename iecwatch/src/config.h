// The configuration records of iecwatch, as the UCI package "iecwatch" gives
// them (config_map.h), with their defaults.
#pragma once

#include "daemonkit/config_map.h"

#include <string>
#include <vector>

namespace iecwatch
{

constexpr char kDefaultPublish[] = "tcp://127.0.0.1:5563";

// One outstation. Times in seconds, as configured.
struct StationConfig {
    std::string name;
    std::string host;
    int port = 2404;
    int common_address = 1;
    int originator_address = 0;
    int t0 = 30;
    int t1 = 15;
    int t2 = 10;
    int t3 = 20;
    int k = 12;
    int w = 8;
    int gi_interval = 0; // 0: only at each start of data transfer
    bool clock_sync = false;
    int clock_sync_interval = 3600; // 0: only at each start of data transfer
    int reconnect_delay = 5;
};

struct Config {
    std::string publish = kDefaultPublish;
    std::vector<StationConfig> stations;
};

// The configuration as loaded, with what was wrong with it.
struct MappedConfig {
    Config config;
    std::string path; // the -p directory, "" for libuci's default
    bool loaded = false;
    // The sections as the mapper read them, and every warning of the
    // package (values not taken, stations left out, unknown options).
    daemonkit::MappedPackage package;
    // Per station of config.stations, its section in package.sections.
    std::vector<std::size_t> station_sections;

    const daemonkit::Warnings &warnings() const { return package.warnings; }
};

} // namespace iecwatch
