/*
 * Carries poll results from the poll threads to the main thread and runs those threads.
 * ResultChannel keeps a mutex-guarded vector and a non-blocking pipe whose read end wakes the main
 * thread: push writes a byte only when the vector was empty, and take_all drains the pipe before
 * swapping the vector out. PollThreads groups devices by link_key when constructed, start gives
 * each link a Worker running run, and run polls the device due soonest, pushes its result and
 * schedules that device's next poll.
 */
#include "poll_threads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace regwatch
{

namespace
{

// A poll thread's deepest calls: the resolver (getaddrinfo), libmodbus with
// its 260-byte frames, and a console line (2 KiB).
constexpr std::size_t kPollStackBytes = 128 * 1024;
// How long stop waits in all for the threads to end after asking them to.
constexpr auto kJoinLimit = std::chrono::seconds(2);

} // namespace

ResultChannel::ResultChannel()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    wake_read_.reset(ends[0]);
    wake_write_.reset(ends[1]);
}

void ResultChannel::push(PollResult result)
{
    bool was_empty;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        was_empty = results_.empty();
        results_.push_back(std::move(result));
    }
    // Only a push that finds the channel empty writes a byte; later pushes are covered by the
    // wake-up already pending.
    if (was_empty) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t written = write(wake_write_.get(), &byte, 1);
    }
}

std::vector<PollResult> ResultChannel::take_all()
{
    char bytes[64];
    // The pipe is drained before the lock is taken: a push after the drain either lands in this
    // swap or, finding the vector empty again, writes a fresh byte, so no result waits without a
    // wake-up.
    while (read(wake_read_.get(), bytes, sizeof bytes) > 0) {
    }
    std::vector<PollResult> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(results_);
    return taken;
}

PollThreads::PollThreads(const Config &config, const std::vector<ReadPlan> &plans,
                         ResultChannel &channel)
    : config_(config), plans_(plans), channel_(channel)
{
    for (std::size_t d = 0; d < config.devices.size(); ++d) {
        // A device beyond the plans or with an empty plan gets no link and is never polled.
        if (d >= plans.size() || plans[d].blocks.empty())
            continue;
        const std::string key = link_key(config.devices[d]);
        // Devices with the same link key join one entry, in device order, so one thread polls them
        // all in turn.
        auto link =
            std::find_if(links_.begin(), links_.end(), [&](const Link &l) { return l.key == key; });
        if (link == links_.end())
            links_.push_back({key, {d}});
        else
            link->devices.push_back(d);
    }
}

PollThreads::~PollThreads()
{
    stop();
}

bool PollThreads::start()
{
    bool all = true;
    for (const Link &link : links_) {
        auto worker = std::make_unique<daemonkit::Worker>(kPollStackBytes);
        // A link whose worker cannot start is left unpolled and makes start return false; the
        // other links still start.
        if (worker->start([this, &link](const StopEvent &stop) { run(link, stop); }))
            workers_.push_back(std::move(worker));
        else
            all = false;
    }
    return all;
}

void PollThreads::stop()
{
    for (auto &worker : workers_)
        worker->request_stop();
    // Every wait of a poll thread watches its stop; what is left is bounded
    // by the deadline, and a thread still running then is waited for by its
    // Worker's destructor.
    const auto deadline = StopEvent::Clock::now() + kJoinLimit;
    for (auto &worker : workers_)
        worker->join_until(deadline);
    workers_.clear();
}

void PollThreads::run(const Link &link, const StopEvent &stop)
{
    using Clock = std::chrono::steady_clock;
    // One ModbusLink per thread, opened with the settings of the link's first device and used for
    // every device on the link.
    ModbusLink modbus(config_.devices[link.devices.front()], stop);
    // Every device is due at once at the start, so the first round polls them one after another.
    std::vector<Clock::time_point> due(link.devices.size(), Clock::now());
    std::vector<bool> lost(link.devices.size(), false);
    for (;;) {
        const auto next = std::min_element(due.begin(), due.end());
        // wait_until returns true on a stop request, which ends the thread without a further poll.
        if (stop.wait_until(*next))
            return;
        const std::size_t slot = static_cast<std::size_t>(next - due.begin());
        const std::size_t device = link.devices[slot];
        const DeviceConfig &config = config_.devices[device];
        PollResult result =
            modbus.poll(device, config, plans_[device], lost[slot] ? 0 : config.retries);
        // A stop during the poll drops its result.
        if (stop.requested())
            return;
        lost[slot] = !result.answered;
        channel_.push(std::move(result));
        // Polls that a slow link has missed are skipped, not made up for.
        const auto interval =
            std::chrono::milliseconds(config.poll_interval_ms) * (lost[slot] ? kProbeIntervals : 1);
        *next += interval;
        // The next due time advances from the previous one, keeping a steady rate; when it already
        // lies in the past (interval 1000 ms, poll taking 2500 ms) it restarts from now. A lost
        // device waits kProbeIntervals intervals: 1000 ms gives a probe every 10 s.
        const Clock::time_point now = Clock::now();
        if (*next < now)
            *next = now + interval;
    }
}

} // namespace regwatch
