// Helpers shared by the alarmcast tests: private temporary directories and
// an intake queue for the alert paths.
#pragma once

#include "daemon_status.h"
#include "spool/alert_queue.h"
#include "spool_files.h"
#include "test_files.h"

using testsupport::count_of;
using testsupport::dir_entries;
using testsupport::read_file;
using testsupport::spool_files;
using testsupport::SpoolFile;
using testsupport::wait_until;
using testsupport::write_file;

// A private temporary directory named after the daemon.
class TempDir : public testsupport::TempDir
{
  public:
    TempDir() : testsupport::TempDir("alarmcast-test") {}
};

// An intake queue for unit tests of the alert paths.
struct TestQueue {
    DaemonStatus status;
    AlertQueue queue{kDefaultQueueLimit, status};
    AlertSink sink(AlertOrigin origin = AlertOrigin::iec) { return {queue, status, origin}; }
    // Writes every queued alert now, in order, without pauses; false if a
    // write failed (the alert is then dropped).
    bool write_all();
};
