// Helpers shared by the alarmcast tests: private temporary directories and
// reading the spool files a test produced.
#pragma once

#include "test_files.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using testsupport::count_of;
using testsupport::read_file;
using testsupport::wait_until;
using testsupport::write_file;

// A private temporary directory named after the daemon.
class TempDir : public testsupport::TempDir
{
  public:
    TempDir() : testsupport::TempDir("alarmcast-test") {}
};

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
