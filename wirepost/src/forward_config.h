// Configuration of wirepost: the UCI package "sms" and its listing.
#pragma once

#include "forward_target.h"

#include "daemonkit/config_audit.h"
#include "daemonkit/uci_package.h"

// The package "sms", loaded once: the forward_target records libucimap makes
// of it and the package they point into. The daemon builds one first in its
// wiring and hands it by reference to whatever reads the configuration.
// Main thread only.
//
// Neither copied nor moved: the records link to the list head inside the
// object.
class WirepostConfig
{
  public:
    // Loads the package from `config_path` (libuci's default directory when
    // null). When it cannot be loaded it prints "Error getting configuration
    // file" (no line feed), and the list stays empty.
    explicit WirepostConfig(const char *config_path);
    // Maps `package`, which the caller loaded and keeps loaded for the life
    // of this object (the records point at its section names).
    explicit WirepostConfig(uci_package *package);
    ~WirepostConfig();
    WirepostConfig(const WirepostConfig &) = delete;
    WirepostConfig &operator=(const WirepostConfig &) = delete;

    // True when the package could be loaded.
    bool loaded() const { return package_ != nullptr; }
    // The records in configuration file order.
    const list_head &forward_targets() const { return records_.forward_targets; }

    // The record whose server and port the link uses: the last one, or null
    // when there is none.
    const forward_target *last_target() const;

    // Prints every record's server and port, in file order.
    void print() const;

    // Adds the warnings about the package: options libucimap passed over,
    // values it did not convert (a server longer than FORWARD_SERVER_MAXLEN
    // among them), ports that are not port numbers and sections of a type
    // nobody reads. The section type "service" is the init script's.
    void audit(daemonkit::Warnings &warnings) const;

  private:
    void map(uci_package *package);

    // The package when this object loaded it; freed last.
    daemonkit::UciPackage file_;
    uci_package *package_ = nullptr;
    wirepost_records records_;
};
