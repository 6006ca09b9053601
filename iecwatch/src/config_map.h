// The configuration mapper: UCI package "iecwatch" onto the records of
// config.h, through daemonkit's option tables.
//
//   config iecwatch        the service: enabled (init script), publish
//   config station NAME    one outstation
//
// A bad value of one option gives its default and a warning; a station is
// left out only when it cannot run: no usable host, t1 too short for any
// t2, or a name another station has.
#pragma once

#include "config.h"

struct uci_package;

namespace iecwatch
{

constexpr std::size_t kMaxNameLength = 63;
constexpr std::size_t kMaxHostLength = 255;

// Maps the sections of a loaded package, in file order.
MappedConfig map_config(uci_package *package);

// Loads the package "iecwatch" from `config_dir` (libuci's default directory
// when null) and maps it. A package that cannot be loaded gives one warning,
// `loaded` false and no stations.
MappedConfig load_config(const char *config_dir);

// Checks a ZeroMQ endpoint to bind: "tcp://HOST:PORT" or "ipc://PATH".
// Returns an error text, or empty; `warning` is set for a TCP host that is
// not a loopback address.
std::string check_publish_endpoint(const std::string &endpoint, std::string &warning);

} // namespace iecwatch
