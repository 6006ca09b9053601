// The configuration mapper: UCI package "regwatch" onto the records of
// config.h, through daemonkit's option tables.
//
//   config regwatch        service settings (queue_size, state_file)
//   config device NAME     one Modbus device (TCP or RTU)
//   config alarm NAME      one condition on one register of a device
//
// A bad value of one option gives its default and a warning. A section is
// left out only when it cannot work: a device without its host or serial
// port, or sharing a port with other line settings; an alarm without a usable
// device, condition or threshold, or whose value does not fit its register.
#pragma once

#include "config.h"

#include "daemonkit/config_map.h"

#include <optional>
#include <string>
#include <vector>

struct uci_package;

namespace regwatch
{

struct MappedConfig {
    bool loaded = false; // the package could be read
    Config config;
    // The sections as read, with the values in force, and every warning.
    daemonkit::MappedPackage package;
    // Per device and alarm of config, its section in package.sections.
    std::vector<std::size_t> device_sections;
    std::vector<std::size_t> alarm_sections;
    // The last `regwatch` section, or none.
    std::optional<std::size_t> settings_section;

    const daemonkit::Warnings &warnings() const { return package.warnings; }
};

// Maps the sections of a loaded package, in file order per section type
// (devices before the alarms that name them, wherever they stand).
MappedConfig map_config(uci_package *package);

// Loads the package "regwatch" from `config_dir` (libuci's default directory
// when null) and maps it. A package that cannot be read (missing, a syntax
// error, a binary file) gives one warning and an empty configuration.
MappedConfig load_config(const char *config_dir);

// Longest accepted texts: names and status texts, and recipient lists.
constexpr std::size_t kMaxTextLength = 255;
constexpr std::size_t kMaxRecipientsLength = 1023;

} // namespace regwatch
