/*
 * Turns the shared last-seen time into one silent event per silence and one resumed event when
 * activity returns.
 */
#include "protection/silence_watchdog.h"

SilenceWatchdog::SilenceWatchdog(int64_t timeout_ms, int64_t start_ms)
    : timeout_ms_(timeout_ms), last_seen_(start_ms)
{
}

SilenceWatchdog::Event SilenceWatchdog::check(int64_t now)
{
    const int64_t seen = last_seen_.load(std::memory_order_relaxed);
    if (!alarmed_) {
        if (now - seen < timeout_ms_)
            return {};
        alarmed_ = true;
        seen_before_alarm_ = seen;
        return {Change::silent, now - seen};
    }
    if (seen == seen_before_alarm_)
        return {};
    alarmed_ = false;
    // The silence length runs from the last activity before the alarm to the new one; for example,
    // 5000 and 65000 give 60000.
    return {Change::resumed, seen - seen_before_alarm_};
}
