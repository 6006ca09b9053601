// A stop request that a worker thread's waits watch: a flag, and a
// descriptor that turns readable when the stop is requested, so that a wait
// for a slow peer (a connect, an answer, the next pass of a loop) ends at
// once instead of after its time-out.
#pragma once

#include "owners.h"

#include <atomic>
#include <chrono>

namespace daemonkit
{

class StopEvent
{
  public:
    using Clock = std::chrono::steady_clock;

    // Without a descriptor (none left) the flag still works and the waits
    // look at it at least every kPollMs.
    StopEvent();
    StopEvent(const StopEvent &) = delete;
    StopEvent &operator=(const StopEvent &) = delete;

    // From any thread; the descriptor stays readable from then on.
    void request();
    bool requested() const { return stopped_.load(); }
    // Readable once a stop was requested: poll it beside the descriptor
    // being waited for (-1 when there is none).
    int fd() const { return fd_.get(); }

    // Sleeps until `deadline` (monotonic); true when a stop came first.
    bool wait_until(Clock::time_point deadline) const;
    bool wait_for(Clock::duration interval) const { return wait_until(Clock::now() + interval); }

    // Waits until `fd` has one of `events` or a stop comes; true on a stop.
    // Returns the events seen in `revents`. Without a deadline the wait is
    // as long as it takes.
    bool wait_fd(int fd, short events, short &revents) const;

    static constexpr int kPollMs = 100;

  private:
    UniqueFd fd_;
    std::atomic<bool> stopped_{false};
};

} // namespace daemonkit
