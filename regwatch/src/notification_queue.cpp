#include "notification_queue.h"

namespace regwatch
{

bool NotificationQueue::push(std::string text)
{
    bool dropped = false;
    if (texts_.size() >= capacity_) {
        texts_.pop_front();
        ++dropped_;
        dropped = true;
    }
    texts_.push_back(std::move(text));
    return dropped;
}

} // namespace regwatch
