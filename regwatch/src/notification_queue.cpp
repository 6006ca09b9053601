#include "notification_queue.h"

namespace regwatch
{

NotificationQueue::NotificationQueue(std::size_t capacity, uint64_t first_id)
    : capacity_(capacity ? capacity : 1), next_id_(first_id ? first_id : 1)
{
}

bool NotificationQueue::push(std::string text)
{
    bool dropped = false;
    if (entries_.size() >= capacity_) {
        // One answered already most likely arrived (only its acknowledgement
        // is missing): it counts as delivered, as for a caller without acks.
        if (!entries_.front().sent) {
            ++dropped_;
            dropped = true;
        }
        entries_.pop_front();
    }
    entries_.push_back({next_id_++, std::move(text), false});
    return dropped;
}

bool NotificationQueue::acknowledge(uint64_t ack)
{
    if (ack < next_id_) {
        while (!entries_.empty() && entries_.front().id <= ack)
            entries_.pop_front();
        return false;
    }
    // Whatever the caller was sent under our old numbers it took for
    // repeats: it gets them again under new ones.
    next_id_ = ack + 1;
    for (QueuedNotification &entry : entries_)
        entry = {next_id_++, std::move(entry.text), false};
    return true;
}

void NotificationQueue::mark_front_sent()
{
    QueuedNotification &front = entries_.front();
    if (front.sent)
        ++resent_;
    front.sent = true;
}

} // namespace regwatch
