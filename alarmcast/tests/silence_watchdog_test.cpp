// The silence watchdog with a fake clock: one report when the source falls
// silent, one when it is seen again.
#include "protection/silence_watchdog.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using Change = SilenceWatchdog::Change;

struct Step {
    int64_t at = 0;
    bool activity = false; // the source is seen at `at` (before the check)
    Change change = Change::none;
    int64_t silence_ms = 0; // checked when `change` is not none
};

struct WatchdogCase {
    const char *name;
    std::vector<Step> steps;
};

// The cases trace the expected numbers with timeout 1000 and start 0. In "silent, then back", 1500
// ms pass with nothing seen, so silence_ms is 1500. Activity at 4000 reports resumed with 4000,
// the time since the start. At 5000 the source has been quiet for 1000 ms since 4000, so it is
// silent again.
TEST(SilenceWatchdog, ReportsSilenceOnceAndTheReturnOnce)
{
    // Timeout 1000 ms, started at 0.
    const WatchdogCase cases[] = {
        {"a source that never appears",
         {{.at = 999, .change = Change::none},
          {.at = 1000, .change = Change::silent, .silence_ms = 1000},
          {.at = 5000, .change = Change::none}}},
        {"activity keeps it quiet",
         {{.at = 900, .activity = true, .change = Change::none},
          {.at = 1800, .activity = true, .change = Change::none},
          {.at = 2799, .change = Change::none},
          {.at = 2800, .change = Change::silent, .silence_ms = 1000}}},
        {"silent, then back",
         {{.at = 1500, .change = Change::silent, .silence_ms = 1500},
          {.at = 4000, .activity = true, .change = Change::resumed, .silence_ms = 4000},
          {.at = 4500, .change = Change::none},
          {.at = 5000, .change = Change::silent, .silence_ms = 1000}}},
        {"back and silent again between two checks still reports the return",
         {{.at = 1000, .change = Change::silent, .silence_ms = 1000},
          {.at = 3000, .activity = true, .change = Change::resumed, .silence_ms = 3000},
          {.at = 9000, .change = Change::silent, .silence_ms = 6000}}},
    };
    for (const WatchdogCase &c : cases) {
        // A fresh watchdog for each case, so no case inherits another's last-seen time or its
        // reported state.
        SilenceWatchdog watchdog(1000, 0);
        for (const Step &step : c.steps) {
            // Activity is noted before the check at the same instant, so that check already sees
            // the source as present.
            if (step.activity)
                watchdog.note_activity(step.at);
            const SilenceWatchdog::Event event = watchdog.check(step.at);
            // The case name and the clock value are streamed so a failure names the step.
            EXPECT_EQ(event.change, step.change) << c.name << " at " << step.at;
            if (step.change != Change::none) {
                EXPECT_EQ(event.silence_ms, step.silence_ms) << c.name << " at " << step.at;
            }
        }
    }
}

} // namespace
