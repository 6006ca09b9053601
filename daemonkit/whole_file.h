// A small state file replaced as a whole: written under a temporary name
// beside it, flushed to the disk and renamed over the old one, so that a
// crash or a power cut leaves the old file or the new one, never part of
// one. The one way the daemons keep state over a restart (regwatch's
// notified states, alarmcast's open alerts).
#pragma once

#include <string>
#include <string_view>

namespace daemonkit
{

// Replaces the file `path` with `content` (mode 0644 less the umask). Makes
// the folder of `path` first when it is missing (one level, as
// /var/run/regwatch). Returns an empty text on success, else
// "<path>: <the system's reason>"; the temporary file is gone either way.
std::string replace_file(const std::string &path, std::string_view content);

} // namespace daemonkit
