#include "stop_signals.h"

#include "platform.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace daemonkit
{
namespace
{

// The handler writes one byte into the pipe; the loop reads it and ends. A
// byte written before the loop runs waits in the pipe until it does.
int stop_pipe[2] = {-1, -1};
uloop_fd stop_watch{};
std::atomic<bool> stop_flag{false};

// The wait BoundedWait guards: where to find the socket, and whether it was
// cut. Read by the signal handlers.
std::atomic<const int *> guarded_socket{nullptr};
std::atomic<bool> guarded_cut{false};
static_assert(std::atomic<const int *>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void cut_guarded_wait()
{
    const int *slot = guarded_socket.load();
    if (!slot)
        return;
    guarded_cut.store(true);
    const int fd = *slot;
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

void handle_stop_signal(int)
{
    const int saved = errno;
    stop_flag.store(true);
    const char byte = 1;
    if (write(stop_pipe[1], &byte, 1) < 0) {
        // The pipe is full: a byte is waiting already.
    }
    cut_guarded_wait();
    errno = saved;
}

void handle_alarm(int)
{
    const int saved = errno;
    cut_guarded_wait();
    errno = saved;
}

void end_loop(uloop_fd *watch, unsigned int)
{
    char bytes[16];
    while (read(watch->fd, bytes, sizeof bytes) > 0) {
    }
    uloop_end();
}

void set_alarm(int limit_ms)
{
    itimerval timer{};
    timer.it_value.tv_sec = limit_ms / 1000;
    timer.it_value.tv_usec = (limit_ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

} // namespace

void install_stop_signals()
{
    struct sigaction action {
    };
    sigemptyset(&action.sa_mask);
    action.sa_handler = handle_alarm;
    sigaction(SIGALRM, &action, nullptr);
    if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // uloop_init installs its own stop handlers then
    action.sa_handler = handle_stop_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void watch_stop_signals()
{
    if (stop_pipe[0] < 0)
        return;
    stop_watch.fd = stop_pipe[0];
    stop_watch.cb = end_loop;
    uloop_fd_add(&stop_watch, ULOOP_READ);
}

bool stop_requested()
{
    return stop_flag.load();
}

BoundedWait::BoundedWait(const int *socket_fd, int limit_ms)
{
    guarded_cut.store(false);
    guarded_socket.store(socket_fd);
    // A stop that came just before the wait began cuts it at once.
    if (stop_requested())
        cut_guarded_wait();
    else
        set_alarm(limit_ms);
}

BoundedWait::~BoundedWait()
{
    // Cleared first: an alarm that fires in between finds nothing to cut.
    guarded_socket.store(nullptr);
    set_alarm(0);
}

bool BoundedWait::cut() const
{
    return guarded_cut.load();
}

} // namespace daemonkit
