// The book of open alerts: references, escalation times across a restart,
// and its file written whole.
#include "ack/alert_book.h"
#include "ack/escalation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{

constexpr int64_t kMinute = 60000;

// An IEC alert already sent to two numbers, with the given steps and a step time of 10 minutes
// unless told otherwise. The reference, steps_done and due times are left for the book to set.
OpenAlert alert_with_steps(std::vector<std::string> steps, int64_t step_ms = 10 * kMinute)
{
    OpenAlert alert;
    alert.source = "iec";
    alert.prefix = "/var/spool/sms/outgoing/send_sms";
    alert.text = "Timestamp: 2024-03-01 14:05:09, Type Id: M_SP_NA_1, ... IO Status: open.";
    alert.sent_to = {"+4911", "+4922"};
    alert.steps = std::move(steps);
    alert.step_ms = step_ms;
    return alert;
}

TEST(Escalation, ResumedDueTable)
{
    // resumed_due gets monotonic 42 and is expected to return 42 plus the wall time left, kept
    // between 0 and one step. Passed long ago gives 0, which fires once now. The unset or set-back
    // clock gives 600000, one step, not 1.7e12 or 6e6. No step gives 0.
    struct Case {
        const char *name;
        int64_t due_wall, step, now_wall;
        int64_t waits; // after now, monotonic
    } const cases[] = {
        {"half_left", 1'000'000, 600'000, 700'000, 300'000},
        {"due_now", 1'000'000, 600'000, 1'000'000, 0},
        {"passed_long_ago_fires_once_now", 1'000'000, 600'000, 90'000'000, 0},
        // The clock was not set yet after a power cut (1970): no longer
        // than one step.
        {"clock_not_set", 1'700'000'000'000, 600'000, 5'000, 600'000},
        {"clock_set_back", 1'000'000, 600'000, -5'000'000, 600'000},
        {"no_step", 1'000'000, 0, 700'000, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resumed_due(c.due_wall, c.step, {c.now_wall, 42}), 42 + c.waits) << c.name;
    // next_step adds the step to both clocks: 1000 + 600 on the wall clock and 50 + 600 on the
    // monotonic clock.
    const StepDue next = next_step({1000, 50}, 600);
    EXPECT_EQ(next.wall_ms, 1600);
    EXPECT_EQ(next.mono_ms, 650);
}

// References count up from 1, and closing one twice fails the second time. A closed reference is
// not reused: the next is 3.
TEST(AlertBook, ReferencesCountUpAndSkipOpenOnes)
{
    AlertBook book("", {0, 0});
    EXPECT_EQ(book.open(alert_with_steps({}), {0, 0}), 1u);
    EXPECT_EQ(book.open(alert_with_steps({}), {0, 0}), 2u);
    ASSERT_TRUE(book.close(1));
    EXPECT_FALSE(book.close(1));
    EXPECT_EQ(book.open(alert_with_steps({}), {0, 0}), 3u);
    EXPECT_EQ(book.find(1), nullptr);
    ASSERT_NE(book.find(2), nullptr);
    EXPECT_EQ(book.find(2)->sent_to.size(), 2u);
}

// Once kMaxOpen alerts are open, open() returns 0, meaning no reference. Closing one frees a
// place, but numbering continues at kMaxOpen + 1.
TEST(AlertBook, FullBookGivesNoReference)
{
    AlertBook book("", {0, 0});
    for (std::size_t i = 0; i < AlertBook::kMaxOpen; ++i)
        ASSERT_NE(book.open(alert_with_steps({}), {0, 0}), 0u);
    EXPECT_EQ(book.open(alert_with_steps({}), {0, 0}), 0u);
    ASSERT_TRUE(book.close(7));
    // A free place again; references go on counting rather than reuse 7 at once.
    EXPECT_EQ(book.open(alert_with_steps({}), {0, 0}), AlertBook::kMaxOpen + 1);
}

// Opened at monotonic 100 with a 10-minute step, the alert is due from 100 + 600000 on, and an
// alert without steps is never listed. advance() records the recipients and counts the step. It
// times the next step from the clocks it is given: taken at 11 minutes, the next is due at 21.
// Once the steps are used up, or when there were none, advance() returns nullptr.
TEST(AlertBook, StepsFallDueOneStepApartOnTheMonotonicClock)
{
    AlertBook book("", {0, 0});
    const uint32_t ref = book.open(alert_with_steps({"@shift2", "+4999"}), {1'000'000, 100});
    const uint32_t quiet = book.open(alert_with_steps({}), {1'000'000, 100});
    EXPECT_TRUE(book.due(100 + 10 * kMinute - 1).empty());
    ASSERT_EQ(book.due(100 + 10 * kMinute), std::vector<uint32_t>{ref});
    // Taken late: the next one counts from when it was taken.
    const OpenAlert *after =
        book.advance(ref, {"+4933"}, {1'000'000 + 11 * kMinute, 100 + 11 * kMinute});
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->steps_done, 1u);
    EXPECT_EQ(after->sent_to.back(), "+4933");
    EXPECT_TRUE(book.due(100 + 21 * kMinute - 1).empty());
    EXPECT_EQ(book.due(100 + 21 * kMinute).size(), 1u);
    ASSERT_NE(book.advance(ref, {}, {0, 100 + 21 * kMinute}), nullptr);
    // No step left: never due again.
    EXPECT_TRUE(book.due(INT64_MAX).empty());
    EXPECT_EQ(book.advance(ref, {}, {0, 0}), nullptr);
    EXPECT_EQ(book.advance(quiet, {}, {0, 0}), nullptr);
}

// A record stays on one line despite tabs, newlines, CRs and backslashes in its texts. Every
// field, negative due_wall_ms included, must read back unchanged.
TEST(AlertBook, RecordsSurviveOddTexts)
{
    OpenAlert alert = alert_with_steps({"@shift2", "+49 11,\t+4922"});
    alert.ref = 17;
    alert.text = "tab\there, line\nbreak, back\\slash\\t, cr\r";
    alert.prefix = "/tmp/x\\n";
    alert.steps_done = 1;
    alert.due_wall_ms = -5;
    const std::string line = alert_record(alert);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    OpenAlert back;
    ASSERT_TRUE(parse_alert_record(line, back));
    EXPECT_EQ(back.ref, 17u);
    EXPECT_EQ(back.text, alert.text);
    EXPECT_EQ(back.prefix, alert.prefix);
    EXPECT_EQ(back.steps, alert.steps);
    EXPECT_EQ(back.sent_to, alert.sent_to);
    EXPECT_EQ(back.steps_done, 1u);
    EXPECT_EQ(back.due_wall_ms, -5);
    EXPECT_EQ(back.step_ms, alert.step_ms);

    // Rejected: an empty line, a bare tag, 0 or 10000 in the second field, letters where a number
    // goes, an unknown escape, a trailing backslash, and -1 in the fifth field.
    for (const char *bad :
         {"", "alert", "alert\t0\t1\tiec\t0\t0\t0\tp\tt\t+1",
          "alert\t10000\t1\tiec\t0\t0\t0\tp\tt\t+1",
          "alert\t1\t1\tiec\t0\t1\t0\tp\tt\t+1", // a step done that is not there
          "alert\t1\tx\tiec\t0\t0\t0\tp\tt\t+1", "alert\t1\t1\tiec\t0\t0\t0\tp\tt\\q\t+1",
          "alert\t1\t1\tiec\t0\t0\t0\tp\tt\\\t+1", "alert\t1\t1\tiec\t-1\t0\t0\tp\tt\t+1"})
        EXPECT_FALSE(parse_alert_record(bad, back)) << bad;
}

// The path's state directory does not exist yet, and writing is still expected to succeed.
TEST(AlertBook, RestartKeepsAlertsReferencesAndDueTimes)
{
    TempDir dir;
    const std::string path = dir.path() + "/state/open_alerts";
    {
        AlertBook book(path, {0, 0});
        ASSERT_EQ(book.open(alert_with_steps({"@shift2"}), {1'000'000, 5}), 1u);
        ASSERT_EQ(book.open(alert_with_steps({}), {1'000'000, 5}), 2u);
        ASSERT_TRUE(book.close(2));
        EXPECT_TRUE(book.write_error().empty());
    }
    // Restarted 4 minutes later, on another monotonic clock.
    AlertBook again(path, {1'000'000 + 4 * kMinute, 7'000});
    ASSERT_EQ(again.alerts().size(), 1u);
    const OpenAlert *alert = again.find(1);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->since_ms, 1'000'000);
    EXPECT_EQ(alert->due_mono_ms, 7'000 + 6 * kMinute);
    EXPECT_TRUE(again.due(7'000 + 6 * kMinute - 1).empty());
    EXPECT_EQ(again.due(7'000 + 6 * kMinute).size(), 1u);
    // References go on where they were: 2 is not given again.
    EXPECT_EQ(again.open(alert_with_steps({}), {0, 0}), 3u);
    // No path.new file is left behind after writing.
    EXPECT_FALSE(std::ifstream(path + ".new").good());
}

TEST(AlertBook, StepTakenBeforeRestartIsNotTakenAgain)
{
    TempDir dir;
    const std::string path = dir.path() + "/open_alerts";
    {
        AlertBook book(path, {0, 0});
        const uint32_t ref = book.open(alert_with_steps({"@a", "@b"}), {1'000'000, 0});
        // Step 1 is taken at wall 1,000,000 plus 10 minutes, so the next step is due 10 minutes
        // after that on the wall clock.
        ASSERT_NE(book.advance(ref, {"+4933"}, {1'000'000 + 10 * kMinute, 10 * kMinute}), nullptr);
    }
    // Restarted 1 ms later, with the monotonic clock at 0, so step 2 falls due at 10 minutes minus
    // 1 ms.
    AlertBook again(path, {1'000'000 + 10 * kMinute + 1, 0});
    const OpenAlert *alert = again.find(1);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->steps_done, 1u);
    EXPECT_EQ(alert->sent_to.back(), "+4933");
    EXPECT_TRUE(again.due(10 * kMinute - 2).empty());
    EXPECT_EQ(again.due(10 * kMinute - 1).size(), 1u);
}

TEST(AlertBook, CutAndForeignLinesAreSkippedAndCounted)
{
    TempDir dir;
    const std::string path = dir.path() + "/open_alerts";
    OpenAlert kept = alert_with_steps({});
    kept.ref = 5;
    OpenAlert cut = kept;
    cut.ref = 6;
    // The "next" line sets the next reference to 9 and is not counted as skipped. The foreign
    // line, the 20000-character line and the final record, which lacks its newline, are the three
    // skipped.
    write_file(path, "next\t9\n" + alert_record(kept) + "\nsomething else\n" +
                         std::string(20000, 'x') + "\n" + alert_record(cut));
    AlertBook book(path, {0, 0});
    EXPECT_EQ(book.alerts().size(), 1u);
    EXPECT_NE(book.find(5), nullptr);
    EXPECT_EQ(book.skipped(), 3u);
    EXPECT_EQ(book.open(alert_with_steps({}), {0, 0}), 9u);
}

// The parent of the book's path is a regular file, so saving fails. open() still gives reference 1
// and keeps the alert in memory, and write_error() names the path.
TEST(AlertBook, UnwritableFileIsReportedAndTheBookGoesOn)
{
    TempDir dir;
    write_file(dir.path() + "/blocker", "a file where a folder should be");
    AlertBook book(dir.path() + "/blocker/open_alerts", {0, 0});
    EXPECT_EQ(book.open(alert_with_steps({}), {0, 0}), 1u);
    EXPECT_NE(book.write_error().find("blocker/open_alerts"), std::string::npos);
    EXPECT_NE(book.find(1), nullptr);
}

} // namespace
