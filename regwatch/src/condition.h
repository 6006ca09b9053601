// The alarm state machine: one alarm's state against each new value.
#pragma once

#include "config.h"
#include "decode.h"

namespace regwatch
{

// unknown until the first value; afterwards normal or raised.
enum class AlarmState { unknown, normal, raised, count };

enum class Change { none, raised, cleared };

struct Step {
    AlarmState next;
    Change change;
};

// The state after `value`. An alarm is raised when its condition holds and
// cleared when it no longer does; for above and below, a raised alarm clears
// only once the value is back past the threshold by the hysteresis (above:
// value <= threshold - hysteresis; below: value >= threshold + hysteresis),
// so a value wandering around the threshold changes nothing. bit_set and
// bit_clear test the value for non-zero and zero.
//
// The first value reports a change only if it raises the alarm: a device
// that is fine at start-up sends nothing. A NaN (float32) changes nothing:
// the alarm keeps its state until a comparable value comes.
Step evaluate(const Condition &condition, AlarmState current, const Value &value);

} // namespace regwatch
