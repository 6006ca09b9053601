#include <csignal>
#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include "shutdown_signals.h"

extern "C" {
#include <libubox/uloop.h>
}

namespace
{

// The handler writes one byte into the pipe; the loop reads it and ends.
// A byte written before the loop runs waits in the pipe until it does.
int signal_pipe[2] = {-1, -1};
uloop_fd signal_watch{};

void handle_shutdown_signal(int)
{
    const int saved = errno;
    const char byte = 1;
    if (write(signal_pipe[1], &byte, 1) < 0) {
        // The pipe is full: a byte is waiting already.
    }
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

void install_shutdown_signals()
{
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // uloop_init installs its own handlers then
    struct sigaction action {
    };
    action.sa_handler = handle_shutdown_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void watch_shutdown_signals()
{
    if (signal_pipe[0] < 0)
        return;
    signal_watch.fd = signal_pipe[0];
    signal_watch.cb = end_loop;
    uloop_fd_add(&signal_watch, ULOOP_READ);
}
