/*
 * Wakes waiting worker threads on a stop. request() sets the flag and adds to an eventfd that
 * nothing here reads, so the eventfd stays readable, and both waits poll it beside their own
 * descriptor and recheck the flag. When eventfd failed, fd_ is empty and the waits poll nothing,
 * sleeping at most kPollMs between looks at the flag.
 */
#include "stop_event.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace daemonkit
{

StopEvent::StopEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopEvent::request()
{
    stopped_.store(true);
    if (fd_) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(fd_.get(), &one, sizeof one);
    }
}

bool StopEvent::wait_until(Clock::time_point deadline) const
{
    pollfd entry{fd_.get(), POLLIN, 0};
    while (!requested()) {
        int64_t left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        if (!fd_)
            left = std::min<int64_t>(left, kPollMs);
        poll(&entry, fd_ ? 1 : 0, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    }
    return true;
}

bool StopEvent::wait_fd(int fd, short events, short &revents) const
{
    pollfd entries[2] = {{fd, events, 0}, {fd_.get(), POLLIN, 0}};
    revents = 0;
    while (!requested()) {
        const int ready = poll(entries, 2, fd_ ? -1 : kPollMs);
        if (ready < 0 && errno != EINTR)
            return false; // nothing to wait for: the caller's next call says why
        if (entries[0].revents != 0) {
            revents = entries[0].revents;
            return false;
        }
    }
    return true;
}

} // namespace daemonkit
