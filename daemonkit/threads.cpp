#include "threads.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <system_error>

namespace daemonkit
{

bool start_thread(std::thread &thread, std::function<void()> body)
{
    // Blocked here rather than in the thread, so that no signal can reach
    // the thread before it would have blocked them itself.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    bool started = true;
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error &e) {
        errno = e.code().value();
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

} // namespace daemonkit
