// Configuration of wirepost: the `uplinker` sections of the UCI package
// "sms", read through the configuration mapper, and their listing.
#pragma once

#include "daemonkit/config_map.h"

#include <string>
#include <vector>

struct uci_package;

// One `uplinker` section.
struct ForwardTarget {
    std::string name;   // the section's name
    std::string server; // dotted IPv4 address; empty when absent or not taken
    int port = 0;       // TCP port; 0 when absent or not taken
};

// The options of an `uplinker` section, in the order of its option table.
enum class UplinkerOption { server, port, count };

// Longest `server` text taken; a longer one is not taken.
constexpr std::size_t kForwardServerMaxLength = 128;

// The package "sms", loaded once. The daemon builds one first and hands it by
// reference to whatever reads the configuration. Main thread only.
class WirepostConfig
{
  public:
    // Loads the package from `config_path` (libuci's default directory when
    // null). When it cannot be loaded it prints "Error getting configuration
    // file" (no line feed), and there are no records.
    explicit WirepostConfig(const char *config_path);
    // Maps `package`, which the caller loaded.
    explicit WirepostConfig(uci_package *package);

    bool loaded() const { return mapped_.loaded; }
    // The records in configuration file order.
    const std::vector<ForwardTarget> &targets() const { return targets_; }
    // The record whose server and port the link uses: the last one, or null
    // when there is none.
    const ForwardTarget *last_target() const;
    // The sections as mapped, for the `config` reply.
    const daemonkit::MappedPackage &mapped() const { return mapped_; }
    // Options passed over, values not taken, sections of a type nobody reads.
    const daemonkit::Warnings &warnings() const { return mapped_.warnings; }

    // Prints every record's server and port, in file order.
    void print() const;

  private:
    void take_records();

    daemonkit::MappedPackage mapped_;
    std::vector<ForwardTarget> targets_;
};

// The section type and its options, for the mapper.
const daemonkit::PackageRule &wirepost_package_rule();
