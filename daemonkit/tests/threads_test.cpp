// A daemon's threads start with the stop signals blocked, and starting one
// leaves the caller's signal mask alone.
#include "daemonkit/threads.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>

namespace
{

sigset_t current_mask()
{
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

TEST(StartThread, StopSignalsBlockedInTheThreadOnly)
{
    const sigset_t caller_before = current_mask();
    ASSERT_EQ(sigismember(&caller_before, SIGTERM), 0);
    sigset_t in_thread;
    sigemptyset(&in_thread);
    std::thread thread;
    ASSERT_TRUE(daemonkit::start_thread(thread, [&in_thread] { in_thread = current_mask(); }));
    thread.join();
    for (const int signo : {SIGINT, SIGTERM, SIGALRM})
        EXPECT_EQ(sigismember(&in_thread, signo), 1) << signo;
    EXPECT_EQ(sigismember(&in_thread, SIGSEGV), 0);
    const sigset_t caller_after = current_mask();
    for (const int signo : {SIGINT, SIGTERM, SIGALRM})
        EXPECT_EQ(sigismember(&caller_after, signo), 0) << signo;
}

} // namespace
