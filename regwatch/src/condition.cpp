/*
 * Runs one alarm's state machine for each new value: evaluate decides whether a raised alarm ends
 * by calling clears, and whether any other alarm is raised by calling holds.
 */
#include "condition.h"

#include <cmath>

namespace regwatch
{

namespace
{

// Whether `v` raises an alarm that is not raised. The `count` sentinel never holds.
bool holds(const Condition &c, double v)
{
    switch (c.kind) {
    case ConditionKind::above:
        return v > c.threshold;
    case ConditionKind::below:
        return v < c.threshold;
    case ConditionKind::equal:
        return v == c.threshold;
    case ConditionKind::not_equal:
        return v != c.threshold;
    case ConditionKind::bit_set:
        return v != 0;
    case ConditionKind::bit_clear:
        return v == 0;
    case ConditionKind::count:
        break;
    }
    return false;
}

// For a raised alarm: whether `v` ends it.
bool clears(const Condition &c, double v)
{
    switch (c.kind) {
    case ConditionKind::above:
        // With threshold 80 and hysteresis 5, a raised alarm stays raised at 78 and clears at 75.
        return v <= c.threshold - c.hysteresis;
    case ConditionKind::below:
        return v >= c.threshold + c.hysteresis;
    default:
        return !holds(c, v);
    }
}

} // namespace

Step evaluate(const Condition &condition, AlarmState current, const Value &value)
{
    // NaN fails every comparison, so it would clear any raised alarm.
    if (std::isnan(value.number))
        return {current, Change::none};
    if (current == AlarmState::raised) {
        if (clears(condition, value.number))
            return {AlarmState::normal, Change::cleared};
        return {AlarmState::raised, Change::none};
    }
    if (holds(condition, value.number))
        return {AlarmState::raised, Change::raised};
    return {AlarmState::normal, Change::none};
}

} // namespace regwatch
