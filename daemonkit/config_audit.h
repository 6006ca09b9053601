// What libucimap passes over without a word: options it has no map for,
// values it does not convert and sections of types it does not know. The
// daemons print these warnings once after their start-up listing and return
// them from their ubus method "config".
#pragma once

#include "config_map.h"
#include "platform.h"

#include <string>
#include <vector>

namespace daemonkit
{

// Adds one warning per option of `package` that `map` has no option map for,
// per list where a single value is read, per value that the option's
// conversion rejects (an integer with anything after the number, or out of
// range; a text longer than its limit), and per section of a type that `map`
// does not map and that is not one of `other_types` (null-terminated; types
// that another reader of the package uses, such as the init script's
// "service"). Each names the section and the option.
void audit_package(const uci_map &map, uci_package *package, const char *const *other_types,
                   Warnings &warnings);

} // namespace daemonkit
