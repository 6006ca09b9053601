// Chattering hold-off per point, driven by a fake clock.
#include "protection/chatter_holdoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct Event {
    int64_t at;
    const char *point;
    const char *value;
    bool goes_out;
};

struct HoldoffCase {
    const char *name;
    int64_t holdoff_ms;
    std::vector<Event> events;
};

TEST(ChatterHoldoff, SuppressesRepeatsWithinTheHoldoff)
{
    const HoldoffCase cases[] = {
        {"same value repeated",
         1000,
         {{0, "p", "1", true},
          {10, "p", "1", false},
          {999, "p", "1", false},
          {1000, "p", "1", true}}},
        {"hold-off counts from the last one sent, not the last suppressed",
         1000,
         {{0, "p", "1", true},
          {900, "p", "1", false},
          {1000, "p", "1", true},
          {1500, "p", "1", false}}},
        {"a change of value always goes out",
         1000,
         {{0, "p", "0", true}, {1, "p", "1", true}, {2, "p", "0", true}, {3, "p", "0", false}}},
        {"points are independent",
         1000,
         {{0, "a", "1", true}, {1, "b", "1", true}, {2, "a", "1", false}, {3, "b", "1", false}}},
        {"the value compared is that of the last one sent",
         1000,
         {{0, "p", "1", true}, {1, "p", "1", false}, {2, "p", "2", true}, {3, "p", "1", true}}},
    };
    for (const HoldoffCase &c : cases) {
        ChatterHoldoff holdoff(c.holdoff_ms, 16);
        for (const Event &e : c.events)
            EXPECT_EQ(holdoff.admit(e.point, e.value, e.at), e.goes_out)
                << c.name << " at " << e.at;
    }
}

TEST(ChatterHoldoff, FullTableForgetsExpiredPointsFirstThenTheOldest)
{
    ChatterHoldoff holdoff(1000, 2);
    EXPECT_TRUE(holdoff.admit("a", "1", 0));
    EXPECT_TRUE(holdoff.admit("b", "1", 500));
    // "a" has run out at 1000: it goes, "b" stays held off.
    EXPECT_TRUE(holdoff.admit("c", "1", 1000));
    EXPECT_EQ(holdoff.size(), 2u);
    EXPECT_FALSE(holdoff.admit("b", "1", 1001));
    // Both held off: the oldest ("b") is forgotten, so its repeat goes out.
    EXPECT_TRUE(holdoff.admit("d", "1", 1100));
    EXPECT_EQ(holdoff.size(), 2u);
    EXPECT_FALSE(holdoff.admit("c", "1", 1200));
    EXPECT_TRUE(holdoff.admit("b", "1", 1300));
}

} // namespace
