// The iec_link rules: the delay state machine of one rule on hand-made
// times, the rules' scope and texts through the real queue, and what the
// configuration makes of their options.
#include "ack/ack_desk.h"
#include "captured_output.h"
#include "config/config.h"
#include "iec/link_tracker.h"
#include "iec/link_watch.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <string>
#include <vector>

namespace
{

// One report or wake-up at `at` ms, and what the rule sends then: "" for
// nothing, else "lost rtu1 60000" / "restored rtu1 95000" (station, how long
// the link was down).
struct LinkStep {
    // Time in ms on the tracker's own clock; each step passes this same value to the call it makes
    // and to take_due.
    int64_t at;
    const char *what; // "down rtu1", "up rtu1", "tick"
    const char *sent;
};

struct TrackerCase {
    const char *name;
    std::vector<LinkStep> steps;
};

class LinkTrackerTest : public testing::TestWithParam<TrackerCase>
{
};

// Each step gives one report to a tracker with a 60000 ms delay, then collects what is due at the
// same moment. A restored alert and any lost alerts are joined with "; " so that one string holds
// everything sent at that step.
TEST_P(LinkTrackerTest, DelayDecidesWhatIsSent)
{
    LinkTracker tracker(60000);
    for (const LinkStep &step : GetParam().steps) {
        std::string sent;
        const std::string what = step.what;
        // rfind with position 0 is a prefix test. "tick" matches neither prefix, so a tick only
        // collects due alerts.
        if (what.rfind("down ", 0) == 0) {
            // The reason is always "t1"; these cases do not look at reasons.
            tracker.down(what.substr(5), "t1", step.at);
        } else if (what.rfind("up ", 0) == 0) {
            LinkTracker::Alert restored;
            // up returns true only when a restored alert should go out, and only then fills in
            // restored.
            if (tracker.up(what.substr(3), step.at, restored))
                sent = "restored " + restored.station + " " + std::to_string(restored.down_ms);
        }
        for (const LinkTracker::Alert &lost : tracker.take_due(step.at))
            sent += (sent.empty() ? "" : "; ") + std::string("lost ") + lost.station + " " +
                    std::to_string(lost.down_ms);
        EXPECT_EQ(sent, step.sent) << step.what << " at " << step.at;
    }
}

// Traced: a down at 1000 with a 60000 ms delay is due at 61000, so 60999 sends nothing. The up at
// 96000 reports 96000 − 1000 = 95000. In "repeats", the down at 30000 keeps the start at 0, and
// the down at 61000 after the lost alert does not reset it, so the up at 70000 reports 70000. In
// "stations_apart", north's up at 45000 cancels its pending alert silently; its new down at 95000
// is due at 155000.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkTrackerTest,
    testing::Values(
        TrackerCase{"reconnect_inside_the_delay",
                    {{0, "down rtu1", ""}, {59999, "up rtu1", ""}, {200000, "tick", ""}}},
        TrackerCase{"down_past_the_delay",
                    {{1000, "down rtu1", ""},
                     {60999, "tick", ""},
                     {61000, "tick", "lost rtu1 60000"},
                     {90000, "tick", ""},
                     {96000, "up rtu1", "restored rtu1 95000"},
                     {300000, "tick", ""}}},
        // Repeated downs keep the first time; a repeated up sends nothing.
        TrackerCase{"repeats",
                    {{0, "down rtu1", ""},
                     {30000, "down rtu1", ""},
                     {60000, "tick", "lost rtu1 60000"},
                     {61000, "down rtu1", ""},
                     {70000, "up rtu1", "restored rtu1 70000"},
                     {71000, "up rtu1", ""}}},
        TrackerCase{"up_without_down", {{0, "up rtu1", ""}, {100000, "tick", ""}}},
        TrackerCase{"stations_apart",
                    {{0, "down north", ""},
                     {30000, "down south", ""},
                     {45000, "up north", ""},
                     {90000, "tick", "lost south 60000"},
                     {95000, "down north", ""},
                     {155000, "tick", "lost north 60000"}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LinkTracker, NextDueAndTheBound)
{
    LinkTracker tracker(60000);
    // -1 means nothing is pending.
    EXPECT_EQ(tracker.next_due_in(0), -1);
    tracker.down("a", nullptr, 1000);
    tracker.down("b", nullptr, 21000);
    // a, down at 1000, is due at 61000, which is 50000 ms after 11000.
    EXPECT_EQ(tracker.next_due_in(11000), 50000);
    EXPECT_EQ(tracker.take_due(61000).size(), 1u);
    // Once a is taken, b is next: down at 21000 and due at 81000, which is 20000 ms after 61000.
    EXPECT_EQ(tracker.next_due_in(61000), 20000);
    // Past its due time the wait is 0, never negative.
    EXPECT_EQ(tracker.next_due_in(90000), 0);
    for (std::size_t i = 0; i < LinkTracker::kMaxStations + 3; ++i)
        tracker.down("s" + std::to_string(i), nullptr, 0);
    // a (lost but never back up) and b stay tracked, so only kMaxStations − 2 of the kMaxStations
    // + 3 new names fit, and 5 are left untracked.
    EXPECT_EQ(tracker.untracked(), 5u);
}

// Builds iec_link sections by hand, as the configuration would.
class LinkWatchTest : public testing::Test
{
  protected:
    // Appends a rule to rules_ and links it at the tail of list_, so rules appear in list_ in the
    // order they were added. A null delay means the option was not set.
    IecLinkRule &add(const char *name, const char *station, const char *recipients,
                     const char *delay = nullptr)
    {
        IecLinkRule &rule = rules_.emplace_back();
        rule.name = name;
        rule.station = station;
        rule.notification_recipient = recipients;
        rule.delay = delay;
        list_add_tail(&rule.list, &list_);
        return rule;
    }

    // The texts queued, without their timestamps, "<recipient>: <text>".
    std::vector<std::string> queued()
    {
        // Removes the "Timestamp: ..., " part so the texts can be compared without depending on
        // the clock.
        static const std::regex stamp("Timestamp: [^,]*, ");
        std::vector<std::string> texts;
        // Empties the queue front to back, so the result keeps the order in which alerts were
        // queued.
        while (const QueuedAlert *alert = queue_.queue.front()) {
            texts.push_back(std::string(alert->recipient) + ": " +
                            std::regex_replace(std::string(alert->text), stamp, ""));
            queue_.queue.pop();
        }
        return texts;
    }

    // A deque, because emplace_back never moves existing elements, and list_ links to each rule's
    // list member by address.
    std::deque<IecLinkRule> rules_;
    // LIST_HEAD_INIT makes the empty list head point to itself.
    list_head list_ = LIST_HEAD_INIT(list_);
    TestQueue queue_;
};

TEST_F(LinkWatchTest, RulesServeTheirStationsWithTheirTexts)
{
    IecLinkRule &north = add("north", "north", "+111");
    north.text_lost = "North RTU lost";
    north.text_restored = "North RTU back";
    add("all", nullptr, "+222", "120");
    add("bad", "", "+333"); // no station name: not active
    // north uses the default 60000 ms and serves only north. "all" has no station, so it serves
    // north and south with 120000 ms. "bad" serves no station.
    LinkWatch watch(list_, "/nonexistent/sms", queue_.sink());
    watch.link_changed({"north", false, "t1"}, 0);
    watch.link_changed({"south", false, nullptr}, 10000);
    // The next deadline is north's at 60000, which is 1 ms away.
    EXPECT_EQ(watch.run_due(59999), 1);
    EXPECT_TRUE(queued().empty());
    // After north's lost alert, the next deadline is "all"'s north alert at 120000, which is 60000
    // ms away.
    EXPECT_EQ(watch.run_due(60000), 60000);
    EXPECT_EQ(queued(),
              (std::vector<std::string>{
                  "+111: Station: north, Link Status: North RTU lost for 1 minute (t1)."}));
    // This up cancels "all"'s pending north alert even though its due time of 120000 has passed
    // without a run_due. Since no lost alert went out for it, no restored alert follows either.
    watch.link_changed({"north", true, nullptr}, 125000);
    // South, down at 10000 with a 120000 ms delay, becomes due at 130000 and is sent for 2
    // minutes. After that nothing is pending, so the result is -1.
    EXPECT_EQ(watch.run_due(130000), -1);
    EXPECT_EQ(queued(),
              (std::vector<std::string>{
                  "+111: Station: north, Link Status: North RTU back after 2 minutes.",
                  "+222: Station: south, Link Status: Communication lost for 2 minutes."}));
    // A restored alert is queued at once by link_changed, without a run_due; 121000 ms shows as 2
    // minutes.
    watch.link_changed({"south", true, nullptr}, 131000);
    EXPECT_EQ(queued(), (std::vector<std::string>{
                            "+222: Station: south, Link Status: Communication restored after 2 "
                            "minutes."}));
    EXPECT_EQ(watch.run_due(131000), -1);
    // Four alerts: north lost and back from the north rule, south lost and restored from "all".
    EXPECT_EQ(queue_.status.get(StatusCounter::iec_link_alerts), 4u);
}

TEST_F(LinkWatchTest, DelayZeroReportsAtOnce)
{
    // With delay "0", link_changed queues the lost alert itself, showing 0 seconds.
    add("now", nullptr, "+111", "0");
    LinkWatch watch(list_, "/nonexistent/sms", queue_.sink());
    watch.link_changed({"rtu1", false, "peer_closed"}, 5000);
    EXPECT_EQ(queued(), (std::vector<std::string>{
                            "+111: Station: rtu1, Link Status: Communication lost for 0 seconds "
                            "(peer_closed)."}));
}

// A rule that asks for acknowledgement: the lost alert carries its
// reference and stays open; the return only informs.
TEST_F(LinkWatchTest, LostAlertsOfRulesThatAskCarryAReference)
{
    TempDir dir;
    IecLinkRule &asks = add("asks", "north", "+111", "0");
    add("plain", "south", "+222", "0");
    AckPlan plan;
    plan.settings.enabled = true;
    plan.settings.alerts_path = dir.file("open_alerts");
    // Only the rule "asks" requests acknowledgement.
    plan.rules[&asks].acknowledge = true;
    // The desk gets a fixed clock of {1000, 1000}, so its timing does not depend on the real time.
    AckDesk desk(plan, queue_.sink(), nullptr, [] { return Clocks{1000, 1000}; });
    LinkWatch watch(list_, "/nonexistent/sms", queue_.sink(), nullptr, &desk);
    watch.link_changed({"north", false, "t1"}, 0);
    watch.link_changed({"south", false, nullptr}, 0);
    watch.link_changed({"north", true, nullptr}, 1000);
    // Only the lost alert of "asks" carries the reference "Ack: 1"; the south alert and the north
    // restored alert carry none.
    EXPECT_EQ(queued(),
              (std::vector<std::string>{
                  "+111: Station: north, Link Status: Communication lost for 0 seconds (t1). "
                  "Ack: 1",
                  "+222: Station: south, Link Status: Communication lost for 0 seconds.",
                  "+111: Station: north, Link Status: Communication restored after 1 second."}));
    // The restored alert does not close the open alert; it stays open, sent only to +111.
    ASSERT_EQ(desk.open_alerts().size(), 1u);
    EXPECT_EQ(desk.open_alerts()[0].sent_to, std::vector<std::string>{"+111"});
}

// One set of options for a rule and what read_link_rule must make of them.
struct ReadingCase {
    const char *delay;
    const char *station;
    const char *recipients;
    int64_t delay_ms;
    bool active;
    std::vector<std::string> problems;
};

class ReadLinkRuleTest : public testing::TestWithParam<ReadingCase>
{
};

TEST_P(ReadLinkRuleTest, OptionsAreChecked)
{
    const ReadingCase &c = GetParam();
    IecLinkRule rule{};
    rule.name = "r";
    rule.delay = c.delay;
    rule.station = c.station;
    rule.notification_recipient = c.recipients;
    const LinkRuleReading reading = read_link_rule(rule);
    EXPECT_EQ(reading.delay_ms, c.delay_ms);
    EXPECT_EQ(reading.active, c.active);
    EXPECT_EQ(reading.problems, c.problems);
    // With no texts set, the reading falls back to these defaults.
    EXPECT_STREQ(reading.text_lost, "Communication lost");
    EXPECT_STREQ(reading.text_restored, "Communication restored");
}

// Traced: a null delay gives 60000, and "300" gives 300000, so the delay is read in seconds. "0"
// is accepted. "60s" and 86401 (over the maximum of 86400) fall back to 60 s, each with a problem
// noted. A null station leaves the rule active, while an empty one makes it inactive. Recipients
// ",," leave the rule active but sending no SMS.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadLinkRuleTest,
    testing::Values(
        ReadingCase{nullptr, nullptr, "+1", 60000, true, {}},
        ReadingCase{"300", "rtu1", "+1", 300000, true, {}},
        ReadingCase{"0", nullptr, "+1", 0, true, {}},
        ReadingCase{"60s",
                    nullptr,
                    "+1",
                    60000,
                    true,
                    {"iec_link 'r': delay '60s' is not a whole number: the default 60 applies"}},
        ReadingCase{"86401",
                    nullptr,
                    "+1",
                    60000,
                    true,
                    {"iec_link 'r': delay '86401' is too large (at most 86400): the default 60 "
                     "applies"}},
        ReadingCase{nullptr,
                    "",
                    "+1",
                    60000,
                    false,
                    {"iec_link 'r' is not active: station '' is not a station name (1 to 63 "
                     "characters)"}},
        ReadingCase{nullptr,
                    nullptr,
                    ",,",
                    60000,
                    true,
                    {"iec_link 'r' has no recipient: it writes no SMS"}}));

} // namespace
