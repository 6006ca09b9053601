// Counters of alarmcast that its threads update and the ubus method `status`
// reports (alarmcast_object.h). One owner, made in main and handed to every
// path by reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// Everything that is counted. Names in status_counter_names, same order.
enum class StatusCounter {
    iec_messages,         // whole messages taken from ZeroMQ, once served
    iec_malformed,        // payload without the members the rules need
    iec_misframed,        // not exactly topic + payload: discarded whole
    iec_test_messages,    // ASDUs the station flagged as a test: never alarmed
    iec_invalid_points,   // spontaneous objects of invalid or not topical quality
    iec_link_reports,     // reports of a station's link (topic iec/link)
    iec_gaps,             // steps of more than one in a station's "seq"
    iec_link_alerts,      // lost and restored alerts of the iec_link rules
    points_matched,       // information object x rule matches (one alert text each)
    alerts_dropped,       // refused by the full intake queue
    files_written,        // spool files that reached their final name
    write_failures,       // attempts that failed (the alert stays queued)
    modbus_polls,         // calls of modbus_notification made
    modbus_notifications, // replies that carried a "message"
    modbus_malformed,     // replies without a usable notification
    duplicates_skipped,   // notifications whose id was written already
    ubus_reconnects,      // connections made again after a loss
    test_alerts,          // alerts queued by the method test_alert
    count
};

// Key of each counter in the status reply.
extern const char *const status_counter_names[static_cast<int>(StatusCounter::count)];

constexpr std::size_t kLastErrorSize = 160;

struct StatusSnapshot {
    int64_t started_ms = 0;
    uint64_t counters[static_cast<int>(StatusCounter::count)] = {};
    char last_error[kLastErrorSize] = {}; // empty while nothing failed
    int64_t last_error_ms = 0;            // 0 while nothing failed
    // The last failure that ended, so that an old error is not read as a
    // current one: empty and 0 while none has ended.
    char last_recovery[kLastErrorSize] = {};
    int64_t last_recovery_ms = 0;
};

// 64-bit counters under one small lock: the 32-bit MIPS target has no 64-bit
// atomic instructions, and no counter is touched more than a few thousand
// times a second.
class DaemonStatus
{
  public:
    DaemonStatus();
    DaemonStatus(const DaemonStatus &) = delete;
    DaemonStatus &operator=(const DaemonStatus &) = delete;

    void add(StatusCounter counter, uint64_t amount = 1);
    uint64_t get(StatusCounter counter) const;
    // Remembers `text` (cut to kLastErrorSize - 1 bytes) and the time now.
    void set_error(const char *text);
    // The same for the end of a failure ("spool writable again").
    void set_recovery(const char *text);
    StatusSnapshot snapshot() const;

  private:
    mutable std::mutex mutex_;
    StatusSnapshot values_;
};
