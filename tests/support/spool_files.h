// Reading what the daemons left in an SMS spool folder, for the tests of
// every daemon whose alerts end there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{

struct SpoolFile {
    std::string name;
    int64_t millis = 0; // the number after the prefix
    std::string content;
};

// Files of `dir` whose names begin with `stem` followed only by digits,
// sorted by that number.
std::vector<SpoolFile> spool_files(const std::string &dir, const std::string &stem = "send_sms");

// Every name in `dir` (hidden ones included), sorted.
std::vector<std::string> dir_entries(const std::string &dir);

} // namespace testsupport
