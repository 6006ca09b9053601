// Chattering hold-off per point, driven by a fake clock.
#include "protection/chatter_holdoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// One call to admit: the point and value offered at time `at` in ms, and whether that call is
// expected to let it go out.
struct Event {
    int64_t at;
    const char *point;
    const char *value;
    bool goes_out;
};

Event goes_out(int64_t at, const char *point, const char *value)
{
    return {at, point, value, true};
}

Event held(int64_t at, const char *point, const char *value)
{
    return {at, point, value, false};
}

struct HoldoffCase {
    const char *name;
    std::vector<Event> events; // with a hold-off of 1000 ms
};

TEST(ChatterHoldoff, SuppressesRepeatsWithinTheHoldoff)
{
    // Each case is a timeline for a single point table. In the first, a repeat 999 ms after the
    // send is held and one at 1000 ms goes out, so the hold-off ends once the full 1000 ms have
    // passed.
    const HoldoffCase cases[] = {
        {"same value repeated",
         {goes_out(0, "p", "1"), held(10, "p", "1"), held(999, "p", "1"),
          goes_out(1000, "p", "1")}},
        {"hold-off counts from the last one sent, not the last suppressed",
         {goes_out(0, "p", "1"), held(900, "p", "1"), goes_out(1000, "p", "1"),
          held(1500, "p", "1")}},
        {"a change of value always goes out",
         {goes_out(0, "p", "0"), goes_out(1, "p", "1"), goes_out(2, "p", "0"), held(3, "p", "0")}},
        {"points are independent",
         {goes_out(0, "a", "1"), goes_out(1, "b", "1"), held(2, "a", "1"), held(3, "b", "1")}},
        {"the value compared is that of the last one sent",
         {goes_out(0, "p", "1"), held(1, "p", "1"), goes_out(2, "p", "2"), goes_out(3, "p", "1")}},
    };
    for (const HoldoffCase &c : cases) {
        // A new hold-off of 1000 ms with room for 16 points for each case, so no state carries
        // from one case to the next.
        ChatterHoldoff holdoff(1000, 16);
        for (const Event &e : c.events)
            EXPECT_EQ(holdoff.admit(e.point, e.value, e.at), e.goes_out)
                << c.name << " at " << e.at;
    }
}

TEST(ChatterHoldoff, FullTableForgetsExpiredPointsFirstThenTheOldest)
{
    // Room for two points. Trace: a at 0 and b at 500 fill the table. c at 1000 finds a expired
    // (1000 - 0 reaches the hold-off) and takes its place. d at 1100 finds b and c both still held
    // off, so the older one, b, is dropped.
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
    // b was forgotten at 1100, so its repeat at 1300 is admitted as a new point, though only 800
    // ms have passed since it was sent.
    EXPECT_TRUE(holdoff.admit("b", "1", 1300));
}

} // namespace
