// A blocking wait guarded by BoundedWait ends when its limit passes or a stop
// signal arrives, whatever the peer does.
#include "daemonkit/stop_signals.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

using daemonkit::BoundedWait;

namespace
{

using Clock = std::chrono::steady_clock;

// A socket whose peer never answers: a wait for input on it blocks until the
// socket is shut down.
class SilentPeer : public testing::Test
{
  protected:
    static void SetUpTestSuite() { daemonkit::install_stop_signals(); }
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    void TearDown() override
    {
        close(fds_[0]);
        close(fds_[1]);
    }

    // Waits without a time limit, as libubus's synchronous calls do; returns
    // how long the wait took.
    Clock::duration wait_for_answer(int limit_ms)
    {
        const auto start = Clock::now();
        BoundedWait bound(&fds_[0], limit_ms);
        for (;;) {
            pollfd wanted{fds_[0], POLLIN, 0};
            if (poll(&wanted, 1, -1) > 0)
                break;
        }
        cut_ = bound.cut();
        return Clock::now() - start;
    }

    int fds_[2] = {-1, -1};
    bool cut_ = false;
};

TEST_F(SilentPeer, WaitEndsAtItsLimit)
{
    const auto took = wait_for_answer(200);
    EXPECT_TRUE(cut_);
    EXPECT_GE(took, std::chrono::milliseconds(190));
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(SilentPeer, AnswerInTimeLeavesTheSocketUsable)
{
    ASSERT_EQ(write(fds_[1], "a", 1), 1);
    wait_for_answer(200);
    EXPECT_FALSE(cut_);
    // No late alarm shuts the socket down afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char byte;
    ASSERT_EQ(read(fds_[0], &byte, 1), 1);
    ASSERT_EQ(write(fds_[0], "b", 1), 1);
}

// Runs last in this program: the stop stays requested.
TEST_F(SilentPeer, ZStopSignalCutsTheWaitAtOnce)
{
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGTERM);
    });
    const auto took = wait_for_answer(60000);
    stopper.join();
    EXPECT_TRUE(cut_);
    EXPECT_TRUE(daemonkit::stop_requested());
    EXPECT_LT(took, std::chrono::seconds(5));
    // A wait that begins after the stop is cut before it blocks.
    EXPECT_LT(wait_for_answer(60000), std::chrono::seconds(1));
}

} // namespace
