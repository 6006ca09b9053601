// Notifications waiting for a caller of modbus_notification, oldest first,
// at most `capacity` of them. When it is full the oldest one is dropped to
// make room, and every drop of one that was never answered is counted:
// callers that come back after a long pause get the most recent
// transitions.
//
// Each notification gets an id, one more than the one before. A caller that
// acknowledges (the argument "ack" of its call: the id of the last
// notification it has written) gets the oldest notification it has not
// acknowledged, and a notification stays queued until it is acknowledged:
// a reply lost on its way (the caller gave the connection up while the
// broker hung) is sent again. For a caller that does not acknowledge, a
// notification counts as delivered once it is answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace regwatch
{

struct QueuedNotification {
    uint64_t id = 0;
    std::string text;
    bool sent = false; // answered at least once, not acknowledged yet
};

class NotificationQueue
{
  public:
    // Ids start at `first_id` (at least 1): a run of the daemon starts from
    // the wall-clock time in microseconds, so that ids keep increasing
    // across restarts and a caller's last acknowledgement never covers a
    // notification of a later run.
    NotificationQueue(std::size_t capacity, uint64_t first_id);

    // Returns true when an older notification that was never answered had
    // to be dropped for it.
    bool push(std::string text);

    // Drops every notification up to `ack`. An `ack` at or above the next id
    // comes from a caller that saw higher ids (a run of the daemon whose
    // clock was ahead): numbering continues after it, the queued ones are
    // renumbered so the caller takes them as new, and true is returned.
    bool acknowledge(uint64_t ack);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }
    uint64_t dropped() const { return dropped_; }
    uint64_t resent() const { return resent_; }
    uint64_t next_id() const { return next_id_; }
    const QueuedNotification &front() const { return entries_.front(); }
    // True when a queued notification was never answered to any caller.
    bool has_unsent() const
    {
        for (const QueuedNotification &entry : entries_)
            if (!entry.sent)
                return true;
        return false;
    }
    // The front was answered to a caller that acknowledges; counts a resend
    // when it had been answered before.
    void mark_front_sent();
    void pop() { entries_.pop_front(); }

  private:
    std::size_t capacity_;
    std::deque<QueuedNotification> entries_;
    uint64_t next_id_;
    uint64_t dropped_ = 0;
    uint64_t resent_ = 0;
};

} // namespace regwatch
