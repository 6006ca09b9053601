// The poll threads: one per Modbus link (link_key), each polling the devices
// behind its link at their intervals, one device at a time, and handing
// every PollResult to the main thread through a ResultChannel. The threads
// touch nothing else: every decision is made on the main thread.
//
// A device whose poll went unanswered (lost) holds the shared link for its
// time-outs: until it answers again it is only probed, every
// kProbeIntervals poll intervals with a single try, so that the other
// devices on the link keep their intervals.
#pragma once

#include "config.h"
#include "modbus_link.h"
#include "poll_result.h"
#include "read_plan.h"

#include "daemonkit/owners.h"
#include "daemonkit/stop_event.h"
#include "daemonkit/worker.h"

#include <memory>
#include <mutex>
#include <vector>

namespace regwatch
{

constexpr int kProbeIntervals = 10;

// Results on their way to the main thread. The poll threads push; the main
// thread is woken through wake_fd() (readable while results wait) and takes
// them all at once. Unbounded: the main thread drains it at every wake-up,
// and a result held back would be a lost sample.
class ResultChannel
{
  public:
    ResultChannel();
    ResultChannel(const ResultChannel &) = delete;
    ResultChannel &operator=(const ResultChannel &) = delete;

    void push(PollResult result);
    // Everything pushed so far, oldest first; empties the wake-up pipe.
    std::vector<PollResult> take_all();
    int wake_fd() const { return wake_read_.get(); }

  private:
    std::mutex mutex_;
    std::vector<PollResult> results_;
    daemonkit::UniqueFd wake_read_, wake_write_;
};

class PollThreads
{
  public:
    // `plans` holds one ReadPlan per device of `config`; both must outlive
    // this object. Devices with an empty plan are not polled.
    PollThreads(const Config &config, const std::vector<ReadPlan> &plans, ResultChannel &channel);
    ~PollThreads(); // stops and joins
    PollThreads(const PollThreads &) = delete;
    PollThreads &operator=(const PollThreads &) = delete;

    // Starts one thread per link, the stop signals blocked in them. Returns
    // false when a thread could not be started (the others run).
    bool start();
    // Asks every thread to end and joins them; a poll in progress ends at
    // once, and its result is not handed on.
    void stop();
    std::size_t link_count() const { return links_.size(); }

  private:
    struct Link {
        std::string key;
        std::vector<std::size_t> devices;
    };
    void run(const Link &link, const StopEvent &stop);

    const Config &config_;
    const std::vector<ReadPlan> &plans_;
    ResultChannel &channel_;
    std::vector<Link> links_;
    // One per link; each stops, and is joined, with the others.
    std::vector<std::unique_ptr<daemonkit::Worker>> workers_;
};

} // namespace regwatch
