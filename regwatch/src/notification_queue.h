// Notifications waiting for a caller of modbus_notification, oldest first,
// at most `capacity` of them. When it is full the oldest one is dropped to
// make room, and every drop is counted: callers that come back after a long
// pause get the most recent transitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace regwatch
{

class NotificationQueue
{
  public:
    explicit NotificationQueue(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

    // Returns true when an older notification had to be dropped for it.
    bool push(std::string text);
    bool empty() const { return texts_.empty(); }
    std::size_t size() const { return texts_.size(); }
    std::size_t capacity() const { return capacity_; }
    uint64_t dropped() const { return dropped_; }
    const std::string &front() const { return texts_.front(); }
    void pop() { texts_.pop_front(); }

  private:
    std::size_t capacity_;
    std::deque<std::string> texts_;
    uint64_t dropped_ = 0;
};

} // namespace regwatch
