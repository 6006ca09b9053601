// A worker thread: its stop ends its waits at once, it is joined by a
// deadline, its stack is the size asked for, and the stop signals stay with
// the main thread.
#include "daemonkit/worker.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace
{

using Clock = daemonkit::StopEvent::Clock;
using namespace std::chrono_literals;

constexpr std::size_t kStack = 64 * 1024;

TEST(Worker, StopEndsATimedWaitAndTheJoinIsPrompt)
{
    daemonkit::Worker worker(kStack);
    std::atomic<bool> stopped_early{false};
    ASSERT_TRUE(worker.start(
        [&](const daemonkit::StopEvent &stop) { stopped_early = stop.wait_for(60s); }));
    const auto before = Clock::now();
    EXPECT_TRUE(worker.join_for(5s));
    EXPECT_LT(Clock::now() - before, 2s);
    EXPECT_TRUE(stopped_early);
    EXPECT_FALSE(worker.running());
}

// A descriptor that never becomes ready does not hold the stop back.
TEST(Worker, StopEndsAWaitForADescriptor)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const daemonkit::UniqueFd a(pair[0]), b(pair[1]);
    daemonkit::Worker worker(kStack);
    std::atomic<int> outcome{-1};
    ASSERT_TRUE(worker.start([&](const daemonkit::StopEvent &stop) {
        short ready = 0;
        outcome = stop.wait_fd(a.get(), POLLIN, ready) ? 1 : 0;
    }));
    EXPECT_TRUE(worker.join_for(5s));
    EXPECT_EQ(outcome, 1);
}

TEST(StopEvent, WaitForADescriptorReturnsItsEvents)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const daemonkit::UniqueFd a(pair[0]), b(pair[1]);
    ASSERT_EQ(write(b.get(), "x", 1), 1);
    const daemonkit::StopEvent stop;
    short ready = 0;
    EXPECT_FALSE(stop.wait_fd(a.get(), POLLIN, ready));
    EXPECT_TRUE(ready & POLLIN);
    // Without a stop, a deadline in the past ends the wait at once.
    EXPECT_FALSE(stop.wait_until(Clock::now() - 1s));
}

// A body that does not look at its stop is not joined before it ends: the
// join says so by the deadline, and a later join finds it ended.
TEST(Worker, JoinByADeadlineReportsAThreadStillRunning)
{
    daemonkit::Worker worker(kStack);
    std::atomic<bool> release{false};
    ASSERT_TRUE(worker.start([&](const daemonkit::StopEvent &) {
        while (!release)
            std::this_thread::sleep_for(1ms);
    }));
    const auto before = Clock::now();
    EXPECT_FALSE(worker.join_for(100ms));
    EXPECT_GE(Clock::now() - before, 100ms);
    EXPECT_TRUE(worker.running());
    release = true;
    EXPECT_TRUE(worker.join_for(5s));
}

TEST(Worker, StackSizeAndSignalMask)
{
    daemonkit::Worker worker(kStack);
    std::size_t stack = 0;
    sigset_t mask;
    sigemptyset(&mask);
    ASSERT_TRUE(worker.start([&](const daemonkit::StopEvent &) {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        }
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    }));
    ASSERT_TRUE(worker.join_for(5s));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The C library's smallest stack where it is larger (128 KiB on MIPS).
    const std::size_t asked = std::max<std::size_t>(kStack, PTHREAD_STACK_MIN);
    EXPECT_GE(stack, asked);
    EXPECT_LT(stack, 2 * asked);
#endif
    for (const int signo : {SIGINT, SIGTERM, SIGALRM})
        EXPECT_EQ(sigismember(&mask, signo), 1) << signo;
}

// A worker that is never started, or never joined, is taken down cleanly.
TEST(Worker, DestructorStopsAndJoins)
{
    {
        daemonkit::Worker idle(kStack);
    }
    std::atomic<bool> ended{false};
    {
        daemonkit::Worker worker(kStack);
        ASSERT_TRUE(worker.start([&](const daemonkit::StopEvent &stop) {
            stop.wait_for(60s);
            ended = true;
        }));
    }
    EXPECT_TRUE(ended);
}

} // namespace
