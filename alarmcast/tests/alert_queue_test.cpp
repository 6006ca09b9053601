// The intake queue: order, the bound and its drop rule, the counts and lines
// that make every drop visible, counters that add up while the writer takes
// alerts, and the wake-up of the Modbus poller.
#include "captured_output.h"
#include "spool/alert_queue.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr char kPrefix[] = "/spool/send_sms";

std::vector<std::string> drain(AlertQueue &queue)
{
    std::vector<std::string> texts;
    while (const QueuedAlert *alert = queue.front()) {
        texts.push_back(std::string(alert->recipient) + ":" + alert->text);
        queue.pop();
    }
    return texts;
}

TEST(AlertQueue, KeepsArrivalOrderAndSplitsRecipients)
{
    DaemonStatus status;
    AlertQueue queue(10, status);
    EXPECT_EQ(queue.push_recipients(AlertOrigin::iec, kPrefix, "+1,,+2", "a"), 2u);
    EXPECT_TRUE(queue.push(AlertOrigin::modbus, kPrefix, "+3", "b"));
    EXPECT_EQ(queue.push_recipients(AlertOrigin::iec, kPrefix, nullptr, "c"), 0u);
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_STREQ(queue.front()->path_prefix, kPrefix);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"+1:a", "+2:a", "+3:b"}));
    EXPECT_EQ(queue.high_water(), 3u);
}

// When full, new alerts are dropped and the waiting ones kept; one line when
// dropping starts, one summary when the queue has shrunk to half its bound,
// however often it was full in between.
TEST(AlertQueue, FullQueueDropsNewAlertsCountsThemAndSaysSoTwice)
{
    DaemonStatus status;
    AlertQueue queue(4, status);
    testsupport::CapturedStderr captured_err;
    for (int i = 0; i < 10; ++i)
        queue.push(AlertOrigin::iec, kPrefix, "+1", std::to_string(i).c_str());
    // The writer takes one; the flood goes on and fills the room at once.
    queue.pop();
    EXPECT_TRUE(queue.push(AlertOrigin::iec, kPrefix, "+1", "new"));
    EXPECT_FALSE(queue.push(AlertOrigin::iec, kPrefix, "+1", "dropped"));
    EXPECT_EQ(captured_err.take(), "Alert queue full (4 alerts waiting): new alerts are dropped "
                                   "until there is room\n");
    EXPECT_EQ(status.get(StatusCounter::alerts_dropped), 7u);
    EXPECT_EQ(queue.size(), 4u);
    EXPECT_NE(status.snapshot().last_error[0], '\0');

    testsupport::CapturedStderr captured_summary;
    queue.pop();
    queue.pop(); // half of the bound left: the flood has passed
    EXPECT_EQ(captured_summary.take(),
              "Alert queue has room again: 7 alerts were dropped while it was full\n");
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"+1:3", "+1:new"}));
    EXPECT_EQ(queue.high_water(), 4u);
}

TEST(AlertQueue, ClosingWhileDroppingGivesTheSummary)
{
    DaemonStatus status;
    AlertQueue queue(1, status);
    testsupport::CapturedStderr captured_err;
    queue.push(AlertOrigin::test, kPrefix, "+1", "a");
    queue.push(AlertOrigin::test, kPrefix, "+1", "b");
    queue.close();
    EXPECT_EQ(count_of(captured_err.take(), "1 alert was dropped while"), 1u);
    // Closed: what is queued is still handed out, then nothing.
    EXPECT_NE(queue.wait_front(), nullptr);
    queue.pop();
    EXPECT_EQ(queue.wait_front(), nullptr);
}

// The Modbus path is flow-controlled by its poller instead: its alerts are
// never dropped, and the poller learns when the last one is written.
TEST(AlertQueue, ModbusAlertsPassTheBoundAndWakeThePollerWhenWritten)
{
    DaemonStatus status;
    AlertQueue queue(1, status);
    const int fd = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    queue.notify_drained(AlertOrigin::modbus, fd);
    queue.push(AlertOrigin::iec, kPrefix, "+1", "iec");
    EXPECT_EQ(queue.push_recipients(AlertOrigin::modbus, kPrefix, "+2,+3", "modbus"), 2u);
    EXPECT_EQ(status.get(StatusCounter::alerts_dropped), 0u);
    EXPECT_EQ(queue.pending(AlertOrigin::modbus), 2u);
    uint64_t count = 0;
    queue.pop(); // iec
    queue.pop(); // +2
    EXPECT_LT(read(fd, &count, sizeof count), 0);
    queue.pop(); // +3: the last Modbus alert
    EXPECT_EQ(read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_EQ(queue.pending(AlertOrigin::modbus), 0u);
    close(fd);
}

// The status method reads the counters while the writer thread takes alerts:
// an alert leaving the queue is counted in the same step, so written +
// waiting + dropped is the same at every read.
TEST(AlertQueue, CountersAddUpWhileTheWriterTakesAlerts)
{
    constexpr uint64_t kAlerts = 20000;
    DaemonStatus status;
    AlertQueue queue(kAlerts, status);
    for (uint64_t i = 0; i < kAlerts; ++i)
        ASSERT_TRUE(queue.push(AlertOrigin::iec, kPrefix, "+1", "a"));
    std::thread writer([&] {
        for (uint64_t i = 0; queue.front(); ++i)
            queue.pop(i % 2 ? StatusCounter::files_written : StatusCounter::alerts_dropped);
    });
    // The first read that does not add up, if any.
    uint64_t seen = kAlerts;
    for (std::size_t waiting = kAlerts; waiting > 0 && seen == kAlerts;) {
        const AlertQueue::Counts counts = queue.counters();
        const uint64_t *counters = counts.status.counters;
        waiting = counts.size;
        seen = counters[static_cast<int>(StatusCounter::files_written)] +
               counters[static_cast<int>(StatusCounter::alerts_dropped)] + waiting;
    }
    writer.join();
    EXPECT_EQ(seen, kAlerts);
    EXPECT_EQ(status.get(StatusCounter::files_written), kAlerts / 2);
}

} // namespace
