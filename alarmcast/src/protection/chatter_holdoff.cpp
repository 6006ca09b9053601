/*
 * Keeps the last value that went out and its time per point key in a hash map. admit suppresses a
 * repeat of that value within holdoff_ms and otherwise records the alert. New keys first call
 * make_room, which keeps the map at capacity by dropping expired entries and then the oldest.
 */
#include "protection/chatter_holdoff.h"

// A capacity of 0 becomes 1, so one point can always be remembered.
ChatterHoldoff::ChatterHoldoff(int64_t holdoff_ms, std::size_t capacity)
    : holdoff_ms_(holdoff_ms), capacity_(capacity > 0 ? capacity : 1)
{
}

bool ChatterHoldoff::admit(std::string_view point, std::string_view value, int64_t now)
{
    const std::string key(point);
    auto found = points_.find(key);
    if (found != points_.end()) {
        LastSent &last = found->second;
        // Holdoff 60000 with the last alert at 1000: the same value at 50000 is suppressed, at
        // 61000 it goes out. A suppressed alert leaves `at` alone, so the hold-off counts from the
        // last alert that went out.
        if (last.value == value && now - last.at < holdoff_ms_)
            return false;
        last.value.assign(value);
        last.at = now;
        return true;
    }
    make_room(now);
    points_.emplace(key, LastSent{std::string(value), now});
    return true;
}

// Points whose hold-off has run out hold nothing back: they go first. When
// every point is still held off, the oldest one goes.
void ChatterHoldoff::make_room(int64_t now)
{
    if (points_.size() < capacity_)
        return;
    for (auto it = points_.begin(); it != points_.end();) {
        if (now - it->second.at >= holdoff_ms_)
            it = points_.erase(it);
        else
            ++it;
    }
    if (points_.size() < capacity_)
        return;
    // A linear scan; it runs only when no entry had expired.
    auto oldest = points_.begin();
    for (auto it = points_.begin(); it != points_.end(); ++it)
        if (it->second.at < oldest->second.at)
            oldest = it;
    points_.erase(oldest);
}
