/*
 * Tracks presence under one mutex, so the subscriber thread's updates and the main thread's
 * snapshot do not interleave. reported_ lets check() report each absence once, and lets
 * connected() answer with back only after such a report.
 */
#include "iec/publisher_presence.h"

PublisherPresence::PublisherPresence(int64_t grace_ms, int64_t start_mono, int64_t start_wall)
    : grace_ms_(grace_ms), absent_since_(start_mono)
{
    state_.since_wall = start_wall;
}

PublisherPresence::Change PublisherPresence::connected(int64_t mono, int64_t wall)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Change change;
    if (state_.connected)
        return change;
    if (reported_)
        change = {Notice::back, mono - absent_since_};
    reported_ = false;
    state_.connected = true;
    state_.since_wall = wall;
    ++state_.connects;
    return change;
}

void PublisherPresence::disconnected(int64_t mono, int64_t wall)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.connected)
        return;
    state_.connected = false;
    state_.since_wall = wall;
    ++state_.disconnects;
    absent_since_ = mono;
}

PublisherPresence::Change PublisherPresence::check(int64_t mono)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Example: grace 60000, absent since 0: a check at 59999 gives none; one at 60000 gives gone
    // (never_came before any connect) with absent_ms 60000.
    if (state_.connected || reported_ || mono - absent_since_ < grace_ms_)
        return {};
    reported_ = true;
    return {state_.connects == 0 ? Notice::never_came : Notice::gone, mono - absent_since_};
}

int64_t PublisherPresence::next_check_in(int64_t mono) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.connected || reported_)
        return -1;
    const int64_t left = absent_since_ + grace_ms_ - mono;
    return left > 0 ? left : 0;
}

PublisherPresence::Snapshot PublisherPresence::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}
