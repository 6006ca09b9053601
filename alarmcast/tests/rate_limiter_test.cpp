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

Step allowed(int64_t at)
{
    return {at, true};
}

Step refused(int64_t at)
{
    return {at, false};
}

struct WindowCase {
    const char *name;
    unsigned limit;
    int64_t window_ms;
    std::vector<Step> steps;
};

TEST(RateLimiter, SlidingWindowEdges)
{
    // A send at time t counts up to, but not including, t + window_ms. With limit 2 and window
    // 1000, the send at 0 no longer counts at 1000, while the send at 500 counts until 1500.
    const WindowCase cases[] = {
        {.name = "limit reached within the window",
         .limit = 3,
         .window_ms = 1000,
         .steps = {allowed(0), allowed(10), allowed(20), refused(30), refused(999)}},
        {.name = "a send stops counting exactly one window later",
         .limit = 2,
         .window_ms = 1000,
         .steps = {allowed(0), allowed(500), refused(999), allowed(1000), refused(1001),
                   allowed(1500)}},
        {.name = "limit of one",
         .limit = 1,
         .window_ms = 600000,
         .steps = {allowed(0), refused(599999), allowed(600000), refused(600001)}},
        {.name = "refused tries do not count",
         .limit = 1,
         .window_ms = 100,
         .steps = {allowed(0), refused(50), refused(60), allowed(100)}},
        {.name = "a quiet spell empties the window",
         .limit = 2,
         .window_ms = 100,
         .steps = {allowed(0), allowed(1), allowed(5000), allowed(5000), refused(5000)}},
    };
    // Only allowed tries are recorded, as a sender would do, so refused tries never fill the
    // window.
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

// next_free is `now` while a slot is free, else the oldest counted send plus the window. Sends at
// 100 and 300 give 1100. After a send at 1100 the oldest counted send is 300, giving 1300. The
// window is idle from 2100, the last send plus the window.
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

// record does not check the limit. With three sends at 0, 10 and 20 and a limit of 2, the sends at
// 10 and 20 still count at 1009, so the window stays full; at 1010 only the send at 20 counts.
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
