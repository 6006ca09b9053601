#include "shutdown_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libubox/uloop.h>
}

namespace regwatch
{

namespace
{

// A signal handler has no owner to reach: the pipe is the one piece of
// process-wide state here. The handler writes a byte, the loop reads it.
int signal_pipe[2] = {-1, -1};
uloop_fd signal_watch{};

void on_signal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signal_pipe[1], &byte, 1);
    errno = saved;
}

void end_loop(uloop_fd *watch, unsigned int)
{
    char bytes[16];
    while (read(watch->fd, bytes, sizeof bytes) > 0) {
    }
    uloop_end();
}

} // namespace

bool install_shutdown_signals()
{
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {
    };
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

void watch_shutdown_signals()
{
    if (signal_pipe[0] < 0)
        return;
    signal_watch.fd = signal_pipe[0];
    signal_watch.cb = end_loop;
    uloop_fd_add(&signal_watch, ULOOP_READ);
}

} // namespace regwatch
