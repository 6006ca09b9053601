/*
 * Keeps one map entry per down station, from its first down until up. take_due sets the entry's
 * reported flag, so each outage yields at most one lost alert. up erases the entry and gives a
 * restored alert only when that flag was set.
 */
#include "iec/link_tracker.h"

#include <algorithm>

void LinkTracker::down(const std::string &station, const char *reason, int64_t now)
{
    if (down_.count(station) > 0)
        return;
    // Only new stations reach here; once the map is full they are counted and not followed.
    if (down_.size() >= kMaxStations) {
        ++untracked_;
        return;
    }
    down_[station] = Down{now, reason ? reason : "", false};
}

bool LinkTracker::up(const std::string &station, int64_t now, Alert &restored)
{
    const auto found = down_.find(station);
    if (found == down_.end())
        return false;
    const Down was = found->second;
    down_.erase(found);
    if (!was.reported)
        return false;
    restored = Alert{station, was.reason, now - was.since};
    return true;
}

std::vector<LinkTracker::Alert> LinkTracker::take_due(int64_t now)
{
    std::vector<Alert> due;
    for (auto &[station, down] : down_) {
        if (down.reported || now - down.since < delay_ms_)
            continue;
        down.reported = true;
        due.push_back(Alert{station, down.reason, now - down.since});
    }
    return due;
}

int64_t LinkTracker::next_due_in(int64_t now) const
{
    int64_t next = -1;
    for (const auto &entry : down_) {
        if (entry.second.reported)
            continue;
        // Example: delay 60000, down at 1000, now 31000 gives 30000; an overdue entry gives 0
        // rather than a negative wait.
        const int64_t left = std::max<int64_t>(entry.second.since + delay_ms_ - now, 0);
        next = next < 0 ? left : std::min(next, left);
    }
    return next;
}
