/*
 * Keeps the daemon's counters and its last error and recovery texts in one record behind one
 * mutex, so any thread can add or read at the same time. A snapshot copies the whole record under
 * the lock, so its fields agree with each other.
 */
#include "daemon_status.h"

#include "timestamp.h"

#include <cstdio>

// The names follow StatusCounter order, and the array is sized by count: too many names fail to
// compile, and too few leave null entries at the end.
const char *const status_counter_names[static_cast<int>(StatusCounter::count)] = {
    "iec_messages",       "iec_malformed",        "iec_misframed",    "iec_test_messages",
    "iec_invalid_points", "iec_link_reports",     "iec_gaps",         "iec_link_alerts",
    "points_matched",     "alerts_dropped",       "files_written",    "write_failures",
    "modbus_polls",       "modbus_notifications", "modbus_malformed", "duplicates_skipped",
    "ubus_reconnects",    "test_alerts",
};

DaemonStatus::DaemonStatus()
{
    values_.started_ms = now_ms();
}

void DaemonStatus::add(StatusCounter counter, uint64_t amount)
{
    std::lock_guard<std::mutex> lock(mutex_);
    values_.counters[static_cast<int>(counter)] += amount;
}

uint64_t DaemonStatus::get(StatusCounter counter) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.counters[static_cast<int>(counter)];
}

void DaemonStatus::set_error(const char *text)
{
    // The time is read before the lock is taken, which keeps the time spent holding the lock
    // short.
    const int64_t when = now_ms();
    std::lock_guard<std::mutex> lock(mutex_);
    // snprintf cuts a text that is too long down to the buffer and always ends it with a
    // terminator.
    snprintf(values_.last_error, sizeof values_.last_error, "%s", text);
    values_.last_error_ms = when;
}

void DaemonStatus::set_recovery(const char *text)
{
    const int64_t when = now_ms();
    std::lock_guard<std::mutex> lock(mutex_);
    snprintf(values_.last_recovery, sizeof values_.last_recovery, "%s", text);
    values_.last_recovery_ms = when;
}

StatusSnapshot DaemonStatus::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller reads it without holding the lock.
    return values_;
}
