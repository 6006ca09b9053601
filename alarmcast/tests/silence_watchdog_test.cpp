// The silence watchdog with a fake clock: one report when the source falls
// silent, one when it is seen again.
#include "protection/silence_watchdog.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using Change = SilenceWatchdog::Change;

struct Step {
    int64_t at;
    bool activity; // the source is seen at `at` (before the check)
    Change change;
    int64_t silence_ms;
};

struct WatchdogCase {
    const char *name;
    std::vector<Step> steps;
};

TEST(SilenceWatchdog, ReportsSilenceOnceAndTheReturnOnce)
{
    // Timeout 1000 ms, started at 0.
    const WatchdogCase cases[] = {
        {"a source that never appears",
         {{999, false, Change::none, 0},
          {1000, false, Change::silent, 1000},
          {5000, false, Change::none, 0}}},
        {"activity keeps it quiet",
         {{900, true, Change::none, 0},
          {1800, true, Change::none, 0},
          {2799, false, Change::none, 0},
          {2800, false, Change::silent, 1000}}},
        {"silent, then back",
         {{1500, false, Change::silent, 1500},
          {4000, true, Change::resumed, 4000},
          {4500, false, Change::none, 0},
          {5000, false, Change::silent, 1000}}},
        {"back and silent again between two checks still reports the return",
         {{1000, false, Change::silent, 1000},
          {3000, true, Change::resumed, 3000},
          {9000, false, Change::silent, 6000}}},
    };
    for (const WatchdogCase &c : cases) {
        SilenceWatchdog watchdog(1000, 0);
        for (const Step &step : c.steps) {
            if (step.activity)
                watchdog.note_activity(step.at);
            const SilenceWatchdog::Event event = watchdog.check(step.at);
            EXPECT_EQ(event.change, step.change) << c.name << " at " << step.at;
            if (step.change != Change::none) {
                EXPECT_EQ(event.silence_ms, step.silence_ms) << c.name << " at " << step.at;
            }
        }
    }
}

} // namespace
