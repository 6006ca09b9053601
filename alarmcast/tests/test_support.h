// Helpers shared by the alarmcast tests: private temporary directories and
// reading the spool files a test produced.
#pragma once

#include "daemon_status.h"
#include "spool/alert_queue.h"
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

// An intake queue for unit tests of the alert paths.
struct TestQueue {
    DaemonStatus status;
    AlertQueue queue{kDefaultQueueLimit, status};
    AlertSink sink(AlertOrigin origin = AlertOrigin::iec) { return {queue, status, origin}; }
    // Writes every queued alert now, in order, without pauses; false if a
    // write failed (the alert is then dropped).
    bool write_all();
};
