// The poll threads' stop: a flag that every wait of theirs watches, so that
// a stop ends a wait for a slow device (a connect, an answer, the next poll)
// at once instead of after its time-out.
#pragma once

#include "daemonkit/owners.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <system_error>

namespace regwatch
{

class StopEvent
{
  public:
    using Clock = std::chrono::steady_clock;

    StopEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (!fd_)
            throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    StopEvent(const StopEvent &) = delete;
    StopEvent &operator=(const StopEvent &) = delete;

    // From any thread; the descriptor stays readable from then on.
    void request()
    {
        stopped_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(fd_.get(), &one, sizeof one);
    }
    bool requested() const { return stopped_; }
    // Readable once a stop was requested: poll it beside the descriptor
    // being waited for.
    int fd() const { return fd_.get(); }

    // Sleeps until `deadline`; true when a stop came first.
    bool wait_until(Clock::time_point deadline) const
    {
        pollfd entry{fd_.get(), POLLIN, 0};
        while (!stopped_) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            poll(&entry, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
        }
        return true;
    }

  private:
    daemonkit::UniqueFd fd_;
    std::atomic<bool> stopped_{false};
};

} // namespace regwatch
