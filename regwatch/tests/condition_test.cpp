// The alarm state machine: transitions, hysteresis, first values, NaN.
#include "condition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using namespace regwatch;

// A run of values through one condition, and the changes it must give:
// 'R' raised, 'C' cleared, '.' none.
struct ValueRun {
    const char *name;
    Condition condition;
    std::vector<double> values;
    std::string changes;
};

// Each run starts from AlarmState::unknown and carries the state from step to step. Every value
// adds one character, so the string is as long as the value list.
std::string changes_of(const ValueRun &run)
{
    AlarmState state = AlarmState::unknown;
    std::string changes;
    for (double v : run.values) {
        const Step step = evaluate(run.condition, state, Value{v});
        state = step.next;
        changes += step.change == Change::raised ? 'R' : step.change == Change::cleared ? 'C' : '.';
    }
    return changes;
}

TEST(Condition, TransitionsOnly)
{
    // Tracing the hysteresis case (above 80, hysteresis 5): 81 raises, and 80, 76 and 75.5 change
    // nothing. 75, exactly threshold minus hysteresis, clears; 74 does nothing, and 80.5 raises
    // again.
    const ValueRun runs[] = {
        {"above, no hysteresis",
         {ConditionKind::above, 80, 0},
         {70, 80, 81, 90, 80, 79, 81},
         "..R.C.R"},
        {"above with hysteresis: 76..80 neither raises nor clears",
         {ConditionKind::above, 80, 5},
         {70, 81, 80, 76, 75.5, 81, 75, 74, 80.5},
         ".R....C.R"},
        {"above, exactly threshold - hysteresis clears",
         {ConditionKind::above, 80, 5},
         {81, 75},
         "RC"},
        {"below with hysteresis",
         {ConditionKind::below, 10, 2},
         {12, 9, 10, 11.9, 12, 9.99},
         ".R..CR"},
        {"equal", {ConditionKind::equal, 3, 0}, {1, 3, 3, 2, 3}, ".R.CR"},
        {"not_equal", {ConditionKind::not_equal, 0, 0}, {0, 5, 7, 0}, ".R.C"},
        {"bit_set", {ConditionKind::bit_set, 0, 0}, {0, 1, 1, 0, 0, 1}, ".R.C.R"},
        {"bit_clear", {ConditionKind::bit_clear, 0, 0}, {1, 0, 0, 1}, ".R.C"},
        {"a first value that holds raises", {ConditionKind::above, 80, 5}, {95, 96}, "R."},
        {"a first value inside the band does not raise",
         {ConditionKind::above, 80, 5},
         {78, 80, 80.5},
         "..R"},
        {"negative thresholds", {ConditionKind::below, -20, 1}, {-19, -21, -19.5, -18.9}, ".R.C"},
    };
    // The run's name is printed with a failure, to tell which case broke.
    for (const ValueRun &run : runs)
        EXPECT_EQ(changes_of(run), run.changes) << run.name;
}

TEST(Condition, NanKeepsTheState)
{
    const Condition above{ConditionKind::above, 80, 5};
    // NaN must leave every state as it is, including unknown.
    for (AlarmState state : {AlarmState::unknown, AlarmState::normal, AlarmState::raised}) {
        const Step step = evaluate(above, state, Value{std::nan(""), false});
        EXPECT_EQ(step.next, state);
        EXPECT_EQ(step.change, Change::none);
    }
    // Arithmetically NaN differs from 1, yet not_equal must still not raise on it.
    const Condition not_equal{ConditionKind::not_equal, 1, 0};
    EXPECT_EQ(evaluate(not_equal, AlarmState::normal, Value{std::nan(""), false}).change,
              Change::none);
}

} // namespace
