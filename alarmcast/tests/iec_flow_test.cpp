// What the IEC subscriber learns of its publisher beyond the data: whether
// one is connected (and the lines that say so), and the gaps in each
// station's numbered messages. Both on hand-made times.
#include "iec/publisher_presence.h"
#include "iec/station_flows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct SeqCase {
    int64_t last;
    int64_t seq;
    SeqStep step;
    int64_t missed;
};

class ClassifySeqTest : public testing::TestWithParam<SeqCase>
{
};

TEST_P(ClassifySeqTest, StepAndMissedMessages)
{
    const SeqCase &c = GetParam();
    int64_t missed = -1;
    EXPECT_EQ(classify_seq(c.last, c.seq, missed), c.step);
    EXPECT_EQ(missed, c.missed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClassifySeqTest,
    testing::Values(SeqCase{0, 1, SeqStep::first, 0},
                    // Joined a running publisher: what came before is not ours.
                    SeqCase{0, 500, SeqStep::first, 0}, SeqCase{7, 8, SeqStep::next, 0},
                    SeqCase{7, 9, SeqStep::gap, 1}, SeqCase{7, 1007, SeqStep::gap, 999},
                    // A drop back to 1 is the publisher's restart, nothing lost.
                    SeqCase{340, 1, SeqStep::restart, 0},
                    // A restart whose first messages did not arrive.
                    SeqCase{340, 4, SeqStep::restart, 3}, SeqCase{7, 7, SeqStep::restart, 6}));

TEST(StationFlows, EachStationIsCountedOnItsOwn)
{
    StationFlows flows;
    for (const int64_t seq : {1, 2, 3, 6, 7, 1, 2, 10})
        flows.note_seq("north", seq);
    for (const int64_t seq : {41, 42, 43})
        flows.note_seq("south", seq);
    flows.note_link("south", "down", "t1", 1000);
    const std::vector<StationFlow> seen = flows.snapshot();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].station, "north");
    EXPECT_EQ(seen[0].messages, 8u);
    EXPECT_EQ(seen[0].gaps, 2u);
    EXPECT_EQ(seen[0].missed, 2u + 7u);
    EXPECT_EQ(seen[0].restarts, 1u);
    EXPECT_EQ(seen[0].last_seq, 10);
    EXPECT_EQ(seen[0].link, "");
    EXPECT_EQ(seen[1].gaps, 0u);
    EXPECT_EQ(seen[1].link, "down");
    EXPECT_EQ(seen[1].link_reason, "t1");
}

TEST(StationFlows, TheTableIsBounded)
{
    StationFlows flows;
    for (std::size_t i = 0; i < StationFlows::kMaxStations + 10; ++i)
        flows.note_seq(("rtu" + std::to_string(i)).c_str(), 1);
    flows.note_seq("rtu0", 2);
    EXPECT_EQ(flows.snapshot().size(), StationFlows::kMaxStations);
    EXPECT_EQ(flows.untracked(), 10u);
    EXPECT_EQ(flows.snapshot()[0].messages, 2u);
}

using Notice = PublisherPresence::Notice;

// One step of a presence's life: at `at` ms (monotonic), what happens and
// what it has to say.
struct PresenceStep {
    int64_t at;
    enum { check, connect, disconnect } what;
    Notice notice;
    int64_t absent_ms;
};

struct PresenceCase {
    const char *name;
    std::vector<PresenceStep> steps;
};

class PresenceTest : public testing::TestWithParam<PresenceCase>
{
};

// With a grace of 60 s: one notice when nobody came or the publisher has
// been gone for it, however often it is asked, and one when it is back.
TEST_P(PresenceTest, OneLineForAnAbsenceAndOneForTheReturn)
{
    PublisherPresence presence(60000, 0, 1000000);
    for (const PresenceStep &step : GetParam().steps) {
        PublisherPresence::Change change;
        if (step.what == PresenceStep::connect)
            change = presence.connected(step.at, 1000000 + step.at);
        else if (step.what == PresenceStep::disconnect)
            presence.disconnected(step.at, 1000000 + step.at);
        else
            change = presence.check(step.at);
        EXPECT_EQ(change.notice, step.notice) << "at " << step.at;
        if (step.notice != Notice::none) {
            EXPECT_EQ(change.absent_ms, step.absent_ms) << "at " << step.at;
        }
    }
}

constexpr auto kCheck = PresenceStep::check;
constexpr auto kConnect = PresenceStep::connect;
constexpr auto kDisconnect = PresenceStep::disconnect;

INSTANTIATE_TEST_SUITE_P(
    Lives, PresenceTest,
    testing::Values(PresenceCase{"never_came",
                                 {{59999, kCheck, Notice::none, 0},
                                  {60000, kCheck, Notice::never_came, 60000},
                                  {61000, kCheck, Notice::none, 0},
                                  {900000, kCheck, Notice::none, 0},
                                  {900500, kConnect, Notice::back, 900500}}},
                    PresenceCase{
                        "came_in_time",
                        {{30000, kConnect, Notice::none, 0}, {90000, kCheck, Notice::none, 0}}},
                    PresenceCase{"gone_and_back",
                                 {{1000, kConnect, Notice::none, 0},
                                  {5000, kDisconnect, Notice::none, 0},
                                  {64999, kCheck, Notice::none, 0},
                                  {65000, kCheck, Notice::gone, 60000},
                                  {70000, kCheck, Notice::none, 0},
                                  {75000, kConnect, Notice::back, 70000}}},
                    // A reconnect inside the grace time says nothing either way.
                    PresenceCase{"short_drop",
                                 {{1000, kConnect, Notice::none, 0},
                                  {5000, kDisconnect, Notice::none, 0},
                                  {6000, kConnect, Notice::none, 0},
                                  {120000, kCheck, Notice::none, 0}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PublisherPresence, StatusAndNextCheck)
{
    PublisherPresence presence(60000, 0, 5000);
    EXPECT_EQ(presence.next_check_in(20000), 40000);
    EXPECT_EQ(presence.snapshot().since_wall, 5000);
    presence.connected(30000, 35000);
    EXPECT_EQ(presence.next_check_in(30000), -1);
    presence.disconnected(40000, 45000);
    EXPECT_EQ(presence.next_check_in(40000), 60000);
    const PublisherPresence::Snapshot seen = presence.snapshot();
    EXPECT_FALSE(seen.connected);
    EXPECT_EQ(seen.since_wall, 45000);
    EXPECT_EQ(seen.connects, 1u);
    EXPECT_EQ(seen.disconnects, 1u);
    presence.check(100000);
    EXPECT_EQ(presence.next_check_in(100000), -1);
}

} // namespace
