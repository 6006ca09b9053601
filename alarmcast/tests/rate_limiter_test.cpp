// The sliding window of one recipient, driven by a fake clock.
#include "protection/rate_limiter.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// One step: at `at`, try to send; `allowed` is what the window must answer.
struct Step {
    int64_t at;
    bool allowed;
};

struct WindowCase {
    const char *name;
    unsigned limit;
    int64_t window_ms;
    std::vector<Step> steps;
};

TEST(RateLimiter, SlidingWindowEdges)
{
    const WindowCase cases[] = {
        {"limit reached within the window",
         3,
         1000,
         {{0, true}, {10, true}, {20, true}, {30, false}, {999, false}}},
        {"a send stops counting exactly one window later",
         2,
         1000,
         {{0, true}, {500, true}, {999, false}, {1000, true}, {1001, false}, {1500, true}}},
        {"limit of one", 1, 600000, {{0, true}, {599999, false}, {600000, true}, {600001, false}}},
        {"refused tries do not count", 1, 100, {{0, true}, {50, false}, {60, false}, {100, true}}},
        {"a quiet spell empties the window",
         2,
         100,
         {{0, true}, {1, true}, {5000, true}, {5000, true}, {5000, false}}},
    };
    for (const WindowCase &c : cases) {
        SendWindow window(c.limit, c.window_ms);
        for (const Step &step : c.steps) {
            const bool allowed = window.allows(step.at);
            EXPECT_EQ(allowed, step.allowed) << c.name << " at " << step.at;
            if (allowed)
                window.record(step.at);
        }
    }
}

TEST(RateLimiter, NextFreeIsWhenTheOldestSendExpires)
{
    SendWindow window(2, 1000);
    EXPECT_EQ(window.next_free(0), 0);
    window.record(100);
    window.record(300);
    EXPECT_EQ(window.next_free(400), 1100);
    EXPECT_EQ(window.next_free(1100), 1100);
    window.record(1100);
    EXPECT_EQ(window.next_free(1100), 1300);
    EXPECT_FALSE(window.idle(2099));
    EXPECT_TRUE(window.idle(2100));
}

TEST(RateLimiter, RecordingPastTheLimitKeepsTheWindowFull)
{
    SendWindow window(2, 1000);
    window.record(0);
    window.record(10);
    window.record(20); // a final digest at shutdown
    EXPECT_FALSE(window.allows(1009));
    EXPECT_TRUE(window.allows(1010));
}

} // namespace
