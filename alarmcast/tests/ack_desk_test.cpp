// The acknowledgement desk on a fake clock: references in the SMS, replies,
// confirmations, escalation steps and what the tap hears.
#include "ack/ack_desk.h"
#include "iec/rule_match.h"
#include "modbus/modbus_poller.h"
#include "recipient_groups.h"
#include "rules_fixture.h"
#include "spool/spool_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

constexpr int64_t kMinute = 60000;

// One queued SMS. The defaulted == lets a whole expected list be compared with EXPECT_EQ,
// recipient order included.
struct Sent {
    std::string recipient;
    std::string text;
    bool operator==(const Sent &) const = default;
};

// Keeps every AlertNote the sink hands to the tap, in order, so tests can check kind, reference,
// step and who acknowledged.
class Recorder : public AlertTap
{
  public:
    void alert_handed_over(const AlertNote &note) override { notes.push_back(note); }
    std::vector<AlertNote> notes;
};

class AckDeskTest : public testing::Test
{
  protected:
    // Group oncall has two members and shift2 has one. The policy asks for acknowledgement and
    // escalates after 10 minutes, first to @shift2 and then to +4944, so every alert sent through
    // send() has two escalation steps.
    AckDeskTest()
    {
        groups.add("oncall", {"+4911", "+4922"});
        groups.add("shift2", {"+4933"});
        plan.settings.enabled = true;
        plan.settings.alerts_path = dir.path() + "/open_alerts";
        policy.acknowledge = true;
        policy.escalate_after_min = 10;
        policy.escalate_to = {"@shift2", "+4944"};
    }

    // Each call builds an IEC sink over the same queue, status, tap and groups, so the desk's own
    // messages and those from send() land in one queue.
    AlertSink sink() { return {test.queue, test.status, AlertOrigin::iec, &tap, &groups}; }

    std::unique_ptr<AckDesk> make_desk()
    {
        // The clock lambda reads the fixture's `now` through `this`, so pass() moves the desk's
        // time. alerts_path lies in the test's temp dir, and a desk made later in the same test
        // loads the open alerts an earlier desk left there.
        return std::make_unique<AckDesk>(plan, sink(), nullptr, [this] { return now; });
    }

    std::size_t send(AckDesk &desk, const char *list = "@oncall",
                     const char *text = "Breaker open.")
    {
        const GuardedAlert alert{.rule = "q1", .point = "ioa 1", .value = "0", .status = "open"};
        AlertNote note;
        // Returns admit's count; the tests expect 2 for @oncall, 1 for a single number and 0 for
        // an unknown group.
        return desk.admit(policy, alert, sink(), "/spool/send_sms", list, text, &note);
    }

    // Takes everything queued so far.
    std::vector<Sent> taken()
    {
        std::vector<Sent> sent;
        // Drains the queue completely, so each check sees only what was queued since the previous
        // taken().
        while (const QueuedAlert *alert = test.queue.front()) {
            sent.push_back({alert->recipient, alert->text});
            test.queue.pop();
        }
        return sent;
    }

    // Moves both clocks by the same amount. The restart test sets mono_ms on its own to model a
    // new run whose monotonic clock starts elsewhere.
    void pass(int64_t ms)
    {
        now.wall_ms += ms;
        now.mono_ms += ms;
    }

    TempDir dir;
    TestQueue test;
    Recorder tap;
    RecipientGroups groups;
    AckPlan plan;
    AckPolicy policy;
    // Wall clock in epoch milliseconds; the monotonic clock starts at 1000.
    Clocks now{1'700'000'000'000, 1000};
};

// Builds the text of an incoming SMS file: header lines, a blank line, then the body. The sender
// has no plus sign. The tests expect 4922 to match the configured +4922, while 1911 and 4955 count
// as strangers.
std::string reply(const std::string &from, const std::string &text)
{
    return "From: " + from + "\nFrom_SMSC: 491722270333\nSubject: GSM1\nAlphabet: ISO\n\n" + text;
}

// The reference is appended as " Ack: 1" for each group member, and the tap hears that text. The
// open alert keeps the text without the reference.
TEST_F(AckDeskTest, AlertCarriesItsReferenceToEveryMember)
{
    auto desk = make_desk();
    EXPECT_EQ(send(*desk), 2u);
    EXPECT_EQ(taken(), (std::vector<Sent>{{"+4911", "Breaker open. Ack: 1"},
                                          {"+4922", "Breaker open. Ack: 1"}}));
    ASSERT_EQ(tap.notes.size(), 1u);
    EXPECT_EQ(tap.notes[0].ref, 1u);
    EXPECT_EQ(tap.notes[0].text, "Breaker open. Ack: 1");
    ASSERT_EQ(desk->open_alerts().size(), 1u);
    EXPECT_EQ(desk->open_alerts()[0].text, "Breaker open.");
}

// Without acknowledge, the text goes out unchanged and nothing is kept open.
TEST_F(AckDeskTest, WithoutAcknowledgeNothingChanges)
{
    policy.acknowledge = false;
    auto desk = make_desk();
    EXPECT_EQ(send(*desk, "+4900"), 1u);
    EXPECT_EQ(taken(), (std::vector<Sent>{{"+4900", "Breaker open."}}));
    EXPECT_TRUE(desk->open_alerts().empty());
}

// A 1079-character text stays at 1079 characters with the reference, so the body is cut to 1072
// characters to make room for the 7 of " Ack: 1".
TEST_F(AckDeskTest, LongTextIsCutBeforeTheReference)
{
    auto desk = make_desk();
    const std::string text(kAlertTextSize - 1, 'x');
    send(*desk, "+4900", text.c_str());
    const std::vector<Sent> sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text.size(), kAlertTextSize - 1);
    EXPECT_EQ(sent[0].text.substr(sent[0].text.size() - 7), " Ack: 1");
}

// A lowercase "ack 1" with a trailing newline acknowledges. Confirmations reach the replier first
// and then the other recipient. The closed alert never escalates, and a later reply finds no open
// reference.
TEST_F(AckDeskTest, ReplyAcknowledgesConfirmsAndStopsTheChain)
{
    auto desk = make_desk();
    send(*desk);
    taken();
    pass(3 * kMinute);
    EXPECT_EQ(desk->take_reply(reply("4922", "ack 1\n")), ReplyOutcome::acknowledged);
    // The one who replied first, as the configuration writes the number.
    EXPECT_EQ(taken(), (std::vector<Sent>{{"+4922", "Alert 1 acknowledged by +4922."},
                                          {"+4911", "Alert 1 acknowledged by +4922."}}));
    EXPECT_TRUE(desk->open_alerts().empty());
    pass(60 * kMinute);
    desk->escalate_due();
    EXPECT_TRUE(taken().empty());
    ASSERT_EQ(tap.notes.size(), 2u);
    EXPECT_EQ(tap.notes[1].kind, AlertKind::acknowledgement);
    EXPECT_EQ(tap.notes[1].by, "+4922");
    EXPECT_EQ(tap.notes[1].ref, 1u);
    // A second reply to the same alert is late: nothing happens.
    EXPECT_EQ(desk->take_reply(reply("4911", "ACK 1")), ReplyOutcome::unknown_reference);
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(desk->counts().acknowledged, 1u);
}

// Each reply leaves the alert open and is counted by outcome. A wrong reference is
// unknown_reference. Senders who were not alerted are strangers, even 1911 against +4911. Free
// text, or ACK followed by more words, is not_an_ack. A file without From: headers is unreadable.
TEST_F(AckDeskTest, RepliesThatChangeNothingAreCounted)
{
    auto desk = make_desk();
    send(*desk);
    taken();
    const struct {
        std::string file;
        ReplyOutcome outcome;
    } cases[] = {
        {reply("4911", "ACK 2"), ReplyOutcome::unknown_reference},
        {reply("4955", "ACK 1"), ReplyOutcome::stranger},
        {reply("1911", "ACK 1"), ReplyOutcome::stranger},
        {reply("4911", "yes I'm on it"), ReplyOutcome::not_an_ack},
        {reply("4911", "ACK 1 later"), ReplyOutcome::not_an_ack},
        {"ACK 1", ReplyOutcome::unreadable},
        {"To: 4911\n\nACK 1", ReplyOutcome::unreadable},
    };
    for (const auto &c : cases)
        EXPECT_EQ(desk->take_reply(c.file), c.outcome) << c.file;
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(desk->open_alerts().size(), 1u);
    const AckDesk::Counts counts = desk->counts();
    EXPECT_EQ(counts.replies[static_cast<int>(ReplyOutcome::unknown_reference)], 1u);
    EXPECT_EQ(counts.replies[static_cast<int>(ReplyOutcome::stranger)], 2u);
    EXPECT_EQ(counts.replies[static_cast<int>(ReplyOutcome::not_an_ack)], 2u);
    EXPECT_EQ(counts.replies[static_cast<int>(ReplyOutcome::unreadable)], 2u);
    EXPECT_EQ(counts.acknowledged, 0u);
}

// Nothing happens 1 ms before the 10 minutes. At exactly 10 minutes, step 1 goes to shift2's +4933
// with an "Escalation 1: " prefix, and a repeated escalate_due at the same time sends nothing
// more. Step 2 follows 10 minutes later, and after the last step nothing is due.
TEST_F(AckDeskTest, NoReplyEscalatesEachStepOnce)
{
    auto desk = make_desk();
    send(*desk);
    taken();
    pass(10 * kMinute - 1);
    desk->escalate_due();
    EXPECT_TRUE(taken().empty());
    pass(1);
    desk->escalate_due();
    desk->escalate_due();
    EXPECT_EQ(taken(), (std::vector<Sent>{{"+4933", "Escalation 1: Breaker open. Ack: 1"}}));
    pass(10 * kMinute);
    desk->escalate_due();
    EXPECT_EQ(taken(), (std::vector<Sent>{{"+4944", "Escalation 2: Breaker open. Ack: 1"}}));
    pass(100 * kMinute);
    desk->escalate_due();
    EXPECT_TRUE(taken().empty());
    ASSERT_EQ(tap.notes.size(), 3u);
    EXPECT_EQ(tap.notes[1].kind, AlertKind::escalation);
    EXPECT_EQ(tap.notes[1].step, 1u);
    EXPECT_EQ(tap.notes[2].step, 2u);
    EXPECT_EQ(desk->counts().escalations, 2u);
    // Who was alerted by a step may acknowledge; everyone alerted hears.
    EXPECT_EQ(desk->take_reply(reply("4933", "ACK 1")), ReplyOutcome::acknowledged);
    const std::vector<Sent> told = taken();
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[0].recipient, "+4933");
    EXPECT_EQ(told[3].recipient, "+4944");
}

// The wall clock decides how much of the wait is left after a restart. Four minutes passed before
// it, so step 1 fires 6 minutes into the new monotonic clock. A third desk does not repeat step 1
// and counts the full 10 minutes to step 2 from when step 1 was taken.
TEST_F(AckDeskTest, RestartBetweenSendAndEscalationEscalatesOnceOnTime)
{
    {
        auto desk = make_desk();
        send(*desk);
        taken();
        pass(4 * kMinute);
    }
    // A new run: the monotonic clock starts elsewhere.
    now.mono_ms = 5;
    auto desk = make_desk();
    ASSERT_EQ(desk->open_alerts().size(), 1u);
    pass(6 * kMinute - 1);
    desk->escalate_due();
    EXPECT_TRUE(taken().empty());
    pass(1);
    desk->escalate_due();
    EXPECT_EQ(taken().size(), 1u);
    // And once more after the step, taken: not again.
    now.mono_ms = 9;
    auto third = make_desk();
    third->escalate_due();
    pass(9 * kMinute);
    third->escalate_due();
    EXPECT_TRUE(taken().empty());
    pass(kMinute);
    third->escalate_due();
    EXPECT_EQ(taken(), (std::vector<Sent>{{"+4944", "Escalation 2: Breaker open. Ack: 1"}}));
}

// acknowledge() returns false for a reference that is not open, including one already
// acknowledged. Otherwise it confirms to every member, in sending order, naming the given
// acknowledger.
TEST_F(AckDeskTest, AcknowledgedOverUbusTellsEveryoneAlerted)
{
    auto desk = make_desk();
    send(*desk);
    taken();
    EXPECT_FALSE(desk->acknowledge(2, "control room"));
    EXPECT_TRUE(desk->acknowledge(1, "control room"));
    EXPECT_EQ(taken(), (std::vector<Sent>{{"+4911", "Alert 1 acknowledged by control room."},
                                          {"+4922", "Alert 1 acknowledged by control room."}}));
    EXPECT_FALSE(desk->acknowledge(1, "control room"));
}

// An unknown group reaches nobody, so send() returns 0 and no alert stays open, yet reference 1 is
// used up.
TEST_F(AckDeskTest, AnAlertNobodyGotIsNotKeptOpen)
{
    auto desk = make_desk();
    EXPECT_EQ(send(*desk, "@nobody"), 0u);
    EXPECT_TRUE(desk->open_alerts().empty());
    // The reference is not given again.
    send(*desk, "+4900");
    EXPECT_EQ(taken(), (std::vector<Sent>{{"+4900", "Breaker open. Ack: 2"}}));
}

// Both alert paths hand their alerts to the desk: only the rules that ask
// for acknowledgement (and the Modbus path when its section asks) get a
// reference.
TEST_F(AckDeskTest, RulesAndModbusAlertsGetReferencesWhereAsked)
{
    // Two rules on the same point. plan.rules ties the policy to the first rule by its address, so
    // only the first rule's recipients get a reference.
    ConfiguredRules rules;
    IecRule &asks = rules.add_rule({.type_id = "M_SP_NA_1",
                                    .ioa = 100,
                                    .recipients = "@oncall",
                                    .texts = {"Breaker Q1 open", "Breaker Q1 closed"}});
    rules.add_rule({.type_id = "M_SP_NA_1", .ioa = 100, .recipients = "+4900"});
    plan.rules[&asks] = policy;
    plan.settings.modbus.acknowledge = true;
    auto desk = make_desk();
    const RuleMatcher matcher(rules.rules, "/spool/send_sms", sink(), nullptr, desk.get());
    // Three deliveries: two members of @oncall with the reference, then +4900 without it.
    EXPECT_EQ(matcher.serve_point(plain_point("M_SP_NA_1", 100, 0)), 3u);
    const std::vector<Sent> iec = taken();
    ASSERT_EQ(iec.size(), 3u);
    EXPECT_EQ(iec[0].recipient, "+4911");
    EXPECT_TRUE(iec[0].text.ends_with("IO Status: Breaker Q1 open. Ack: 1")) << iec[0].text;
    EXPECT_EQ(iec[2].recipient, "+4900");
    EXPECT_EQ(iec[2].text.find("Ack:"), std::string::npos);

    const AlertSink modbus{test.queue, test.status, AlertOrigin::modbus, &tap, &groups};
    // With modbus.acknowledge set, the notification takes the next reference, 2, and goes to
    // shift2's single member.
    handle_modbus_notification(R"({"Device_ID": "PLC-1", "Notification_Recipient": "@shift2",
        "Register_Name": "Temperature", "Value": 85, "Alarm_Status": "High"})",
                               "/spool/send_sms", modbus, nullptr, desk.get());
    const std::vector<Sent> plc = taken();
    ASSERT_EQ(plc.size(), 1u);
    EXPECT_EQ(plc[0].recipient, "+4933");
    EXPECT_TRUE(plc[0].text.ends_with("Alarm Status: High. Ack: 2")) << plc[0].text;
    const std::vector<OpenAlert> open = desk->open_alerts();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[1].source, "modbus");
    EXPECT_TRUE(open[1].steps.empty()); // the Modbus policy names no steps
}

} // namespace
