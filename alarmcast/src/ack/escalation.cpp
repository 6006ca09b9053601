/*
 * Turns a step length into wall and monotonic due times, and turns a kept wall-clock due time back
 * into a monotonic one after a restart.
 */
#include "ack/escalation.h"

#include <algorithm>

StepDue next_step(Clocks now, int64_t step_ms)
{
    return {now.wall_ms + step_ms, now.mono_ms + step_ms};
}

int64_t resumed_due(int64_t due_wall_ms, int64_t step_ms, Clocks now)
{
    // Example: with a step of 3000 ms, a due time 5000 ms ahead gives 3000, 1200 ms ahead gives
    // 1200, and one already past gives 0. A negative step is treated as 0.
    const int64_t left =
        std::clamp<int64_t>(due_wall_ms - now.wall_ms, 0, std::max<int64_t>(step_ms, 0));
    return now.mono_ms + left;
}
