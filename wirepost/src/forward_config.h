// Configuration of wirepost: the UCI package "sms" and its listing.
#pragma once

#include "forward_target.h"

#include "daemonkit/config_audit.h"

// Loads the package "sms" from config_path (libuci's default directory when
// null) into forward_targets. Prints "Error getting configuration file" (no
// line feed) when it cannot be loaded.
void load_forward_config(const char *config_path);

// Whether the package could be loaded.
bool forward_config_loaded();

// Adds the warnings about the loaded package: options libucimap passed over,
// values it did not convert (a server longer than FORWARD_SERVER_MAXLEN among
// them) and sections of a type nobody reads. The section type "service" is
// the init script's.
void audit_forward_config(daemonkit::Warnings &warnings);

// Prints every record's server and port, in file order.
void print_forward_config();

// The record whose server and port the link uses: the last one, or null
// when there is none.
const forward_target *last_forward_target();

// Releases what load_forward_config made and empties the list. The daemon
// never calls it; tests that load several packages in one process do.
void unload_forward_config();
