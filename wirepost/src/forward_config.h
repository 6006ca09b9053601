// Configuration of wirepost: the UCI package "sms" and its listing.
#pragma once

#include "forward_target.h"

// Loads the package "sms" from config_path (libuci's default directory when
// null) into forward_targets. Prints "Error getting configuration file" (no
// line feed) when it cannot be loaded.
void load_forward_config(const char *config_path);

// Prints every record's server and port, in file order.
void print_forward_config();

// The record whose server and port the link uses: the last one, or null
// when there is none.
const forward_target *last_forward_target();

// Releases what load_forward_config made and empties the list. The daemon
// never calls it; tests that load several packages in one process do.
void unload_forward_config();
