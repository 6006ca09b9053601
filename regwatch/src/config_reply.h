// The method config of the ubus object regwatch: the configuration as loaded
// and its warnings, the same lines the start printed.
#pragma once

#include "config_map.h"

#include "daemonkit/platform.h"

namespace regwatch
{

// What the method reports; it outlives the registration of the object.
struct ConfigReport {
    const char *path = nullptr; // -p/--path, or null for libuci's default
    const MappedConfig *mapped = nullptr;
};

// Fills `buf` with the reply:
//   {"path": ..., "loaded": true, "settings": {"queue_size": 64, ...},
//    "devices": [{...}], "alarms": [{...}], "warnings": ["...", ...]}
void build_config_reply(blob_buf &buf, const ConfigReport &report);

} // namespace regwatch
