// The configuration mapper: UCI package "regwatch" onto the records of
// config.h.
//
//   config regwatch        service settings (queue_size)
//   config device NAME     one Modbus device (TCP or RTU)
//   config alarm NAME      one condition on one register of a device
//
// Every value is checked. A section with a bad or missing value is left out
// whole and reported in `errors`; the rest of the package still counts.
// Options the mapper does not know are reported in `warnings`.
#pragma once

#include "config.h"

#include <string>
#include <vector>

struct uci_package;

namespace regwatch
{

struct MappedConfig {
    bool loaded = false; // the package could be read
    Config config;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// Maps the sections of a loaded package, in file order per section type
// (devices before the alarms that name them, wherever they stand).
MappedConfig map_config(uci_package *package);

// Loads the package "regwatch" from `config_dir` (libuci's default directory
// when null) and maps it. A package that cannot be read (missing, a syntax
// error, a binary file) gives one error and an empty configuration.
MappedConfig load_config(const char *config_dir);

// Longest accepted texts: names and status texts, and recipient lists.
constexpr std::size_t kMaxTextLength = 255;
constexpr std::size_t kMaxRecipientsLength = 1023;

} // namespace regwatch
