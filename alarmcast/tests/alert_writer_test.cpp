// The alert writer thread: pacing, keeping alerts through a spool outage,
// and writing what is left at a stop.
#include "captured_output.h"
#include "spool/alert_writer.h"
#include "test_support.h"
#include "timestamp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>

namespace
{

constexpr char kCreated[] = "\n SMS file is created \n";

class AlertWriterTest : public testing::Test
{
  protected:
    void push(const char *recipients, const char *text = "alert")
    {
        queue_.push_recipients(AlertOrigin::iec, prefix_.c_str(), recipients, text);
    }

    bool wait_for_files(std::size_t count, int timeout_ms = 10000)
    {
        return wait_until([&] { return spool_files(spool_).size() >= count; }, timeout_ms);
    }

    TempDir dir_;
    std::string spool_ = dir_.file("spool");
    std::string prefix_ = spool_ + "/send_sms";
    DaemonStatus status_;
    AlertQueue queue_{100, status_};
    AlertWriter writer_{queue_, status_};
};

TEST_F(AlertWriterTest, FilesFollowEachOtherAfter100MsInQueueOrder)
{
    mkdir(spool_.c_str(), 0755);
    testsupport::CapturedStdout captured;
    ASSERT_TRUE(writer_.start());
    push("+1,+2,+3");
    ASSERT_TRUE(wait_for_files(3));
    EXPECT_EQ(writer_.finish(now_ms() + 1000), 0u);
    const std::vector<SpoolFile> files = spool_files(spool_);
    ASSERT_EQ(files.size(), 3u);
    // Each file: the created line, then who got it and its name.
    std::string expected;
    for (std::size_t i = 0; i < files.size(); ++i)
        expected += std::string(kCreated) + "SMS to +" + std::to_string(i + 1) + ": " + prefix_ +
                    std::to_string(files[i].millis) + "\n";
    EXPECT_EQ(captured.take(), expected);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].content, "To: +" + std::to_string(i + 1) + "\n\nalert");
        if (i > 0) {
            EXPECT_GE(files[i].millis - files[i - 1].millis, 100);
        }
    }
    EXPECT_EQ(status_.get(StatusCounter::files_written), 3u);
}

// A spool that cannot be written keeps every alert; one line per outage on
// standard error, and after the repair the backlog goes out once, in order.
TEST_F(AlertWriterTest, OutageKeepsAlertsAndTheBacklogGoesOutInOrder)
{
    testsupport::CapturedStderr captured_err;
    testsupport::CapturedStdout captured;
    ASSERT_TRUE(writer_.start());
    push("+1,+2,+3");
    ASSERT_TRUE(wait_until([&] { return status_.get(StatusCounter::write_failures) >= 2; }, 5000));
    EXPECT_EQ(queue_.size(), 3u);
    mkdir(spool_.c_str(), 0755);
    ASSERT_TRUE(wait_for_files(3));
    EXPECT_EQ(writer_.finish(now_ms() + 1000), 0u);
    const std::string err = captured_err.take();
    const std::string out = captured.take();
    EXPECT_EQ(err.substr(0, err.find('\n') + 1),
              "Spool write failed (" + prefix_ +
                  ": No such file or directory); alerts stay queued and are retried every "
                  "second\n");
    EXPECT_EQ(count_of(err, "\nSpool writable again after "), 1u) << err;
    // "Error!" once for the outage, then the first file after the repair.
    EXPECT_EQ(out.rfind("Error!\n SMS file is created \n", 0), 0u) << out;
    EXPECT_EQ(count_of(out, "Error!"), 1u) << out;
    const StatusSnapshot values = status_.snapshot();
    EXPECT_STREQ(values.last_error,
                 ("spool write failed for " + prefix_ + ": No such file or directory").c_str());
    EXPECT_EQ(std::string(values.last_recovery).rfind("spool writable again after ", 0), 0u)
        << values.last_recovery;
    EXPECT_GE(values.last_recovery_ms, values.last_error_ms);
    const std::vector<SpoolFile> files = spool_files(spool_);
    ASSERT_EQ(files.size(), 3u);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(files[i].content, "To: +" + std::to_string(i + 1) + "\n\nalert");
    EXPECT_EQ(dir_entries(spool_).size(), 3u); // no hidden file left
}

// At a stop the queue is written without pauses; what the spool cannot take
// by the deadline is returned as unwritten.
TEST_F(AlertWriterTest, FinishWritesTheRestAtOnceOrCountsItUnwritten)
{
    mkdir(spool_.c_str(), 0755);
    testsupport::CapturedStdout captured;
    ASSERT_TRUE(writer_.start());
    std::string recipients;
    for (int i = 0; i < 50; ++i)
        recipients += "+" + std::to_string(i) + ",";
    push(recipients.c_str());
    const int64_t start = now_ms();
    EXPECT_EQ(writer_.finish(now_ms() + 4000), 0u);
    EXPECT_LT(now_ms() - start, 1000); // 50 files with pauses would take 5 s
    captured.take();
    EXPECT_EQ(spool_files(spool_).size(), 50u);

    // A broken spool: nothing can be written, the deadline ends the try.
    AlertQueue queue(100, status_);
    AlertWriter writer(queue, status_);
    const std::string missing = dir_.file("missing/x"); // outlives the queue
    queue.push_recipients(AlertOrigin::iec, missing.c_str(), "+1,+2", "a");
    testsupport::CapturedStderr captured_err;
    ASSERT_TRUE(writer.start());
    EXPECT_EQ(writer.finish(now_ms() + 300), 2u);
    captured_err.take();
}

} // namespace
