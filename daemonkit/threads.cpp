#include "threads.h"

#include <cerrno>
#include <pthread.h>
#include <system_error>

namespace daemonkit
{

SignalsBlocked::SignalsBlocked()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &blocked, &before_);
}

SignalsBlocked::~SignalsBlocked()
{
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

bool start_thread(std::thread &thread, std::function<void()> body)
{
    // Blocked here rather than in the thread, so that no signal can reach
    // the thread before it would have blocked them itself.
    const SignalsBlocked blocked;
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error &e) {
        errno = e.code().value();
        return false;
    }
    return true;
}

} // namespace daemonkit
