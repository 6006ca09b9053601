#include "poll_threads.h"

#include "daemonkit/threads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace regwatch
{

ResultChannel::ResultChannel()
{
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
}

ResultChannel::~ResultChannel()
{
    close(pipe_[0]);
    close(pipe_[1]);
}

void ResultChannel::push(PollResult result)
{
    bool was_empty;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        was_empty = results_.empty();
        results_.push_back(std::move(result));
    }
    if (was_empty) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t written = write(pipe_[1], &byte, 1);
    }
}

std::vector<PollResult> ResultChannel::take_all()
{
    char bytes[64];
    while (read(pipe_[0], bytes, sizeof bytes) > 0) {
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
        if (d >= plans.size() || plans[d].blocks.empty())
            continue;
        const std::string key = link_key(config.devices[d]);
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
        std::thread thread;
        if (daemonkit::start_thread(thread, [this, &link] { run(link); }))
            threads_.push_back(std::move(thread));
        else
            all = false;
    }
    return all;
}

void PollThreads::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &thread : threads_)
        if (thread.joinable())
            thread.join();
    threads_.clear();
}

void PollThreads::run(const Link &link)
{
    using Clock = std::chrono::steady_clock;
    ModbusLink modbus(config_.devices[link.devices.front()]);
    std::vector<Clock::time_point> due(link.devices.size(), Clock::now());
    for (;;) {
        const auto next = std::min_element(due.begin(), due.end());
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_until(lock, *next, [this] { return stopping_; }))
                return;
        }
        const std::size_t slot = static_cast<std::size_t>(next - due.begin());
        const std::size_t device = link.devices[slot];
        const DeviceConfig &config = config_.devices[device];
        channel_.push(modbus.poll(device, config, plans_[device]));
        // Polls that a slow link has missed are skipped, not made up for.
        const auto interval = std::chrono::milliseconds(config.poll_interval_ms);
        *next += interval;
        const Clock::time_point now = Clock::now();
        if (*next < now)
            *next = now + interval;
    }
}

} // namespace regwatch
