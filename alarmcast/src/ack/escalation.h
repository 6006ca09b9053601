// When the next escalation step of an open alert falls due. While the daemon
// runs, steps follow the monotonic clock, so setting the wall clock (NTP at
// boot) moves none of them. Across a restart only the wall clock carries
// over: the alert file keeps each next step as a wall-clock time, and the
// new run turns it back into a monotonic one.
#pragma once

#include <cstdint>

struct Clocks {
    int64_t wall_ms = 0; // milliseconds since the epoch
    int64_t mono_ms = 0; // CLOCK_MONOTONIC milliseconds
};

// The step that follows one taken (or the alert sent) at `now`.
struct StepDue {
    int64_t wall_ms;
    int64_t mono_ms;
};
StepDue next_step(Clocks now, int64_t step_ms);

// The monotonic time of a step kept as due at `due_wall_ms`, read again at
// `now` after a restart: at once when that time has passed (once: the
// caller takes one step and schedules the next from then), else after what
// is left of it, but never later than one `step_ms` from now, so that a wall
// clock not yet set after a power cut (1970) or set back cannot put an
// escalation off for longer than a step.
int64_t resumed_due(int64_t due_wall_ms, int64_t step_ms, Clocks now);
