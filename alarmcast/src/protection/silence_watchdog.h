// Silence watchdog of one data source (the IEC publisher, the Modbus
// service): reports once when nothing has been seen for the timeout, and
// once when the source is seen again. Times are monotonic milliseconds.
#pragma once

#include <atomic>
#include <cstdint>

class SilenceWatchdog
{
  public:
    // The source counts as seen at `start_ms`, so a source that never
    // appears is reported one timeout after the start.
    SilenceWatchdog(int64_t timeout_ms, int64_t start_ms);

    // The source was seen at `now`. Cheap; any thread.
    void note_activity(int64_t now) { last_seen_.store(now, std::memory_order_relaxed); }

    enum class Change { none, silent, resumed };
    struct Event {
        Change change = Change::none;
        int64_t silence_ms = 0; // how long the source has been (or was) silent
    };

    // Called periodically on one thread.
    Event check(int64_t now);

    bool silent() const { return alarmed_; }
    int64_t timeout_ms() const { return timeout_ms_; }

  private:
    int64_t timeout_ms_;
    std::atomic<int64_t> last_seen_;
    bool alarmed_ = false;
    int64_t seen_before_alarm_ = 0; // last_seen_ when the silence was reported
};
