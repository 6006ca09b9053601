// The SMS spool writer: splitting, file names and content, failures and the
// guarantees that keep the SMS daemon from reading a partial file or losing
// one. The pacing between files is the alert writer's (alert_writer_test).
#include "captured_output.h"
#include "spool/spool_writer.h"
#include "test_support.h"
#include "timestamp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

namespace
{

constexpr char kAlert[] = "Timestamp: 2024-03-01 14:05:09, Device Id: PLC-1.";

// One file per usable recipient of `recipients`; the results in order.
std::vector<SpoolResult> write_files(const std::string &prefix, const char *recipients,
                                     const char *alert, int &error)
{
    std::vector<SpoolResult> results;
    for_each_recipient(recipients, [&](const char *recipient) {
        results.push_back(write_spool_file(prefix.c_str(), recipient, alert, error));
    });
    return results;
}

class SpoolWriterTest : public testing::Test
{
  protected:
    std::string prefix() const { return dir_.file("send_sms"); }

    // Writes and returns the files in name order, with the standard output.
    std::vector<SpoolFile> write(const char *recipients, const char *alert = kAlert)
    {
        int error = 0;
        testsupport::CapturedStdout captured;
        for (const SpoolResult result : write_files(prefix(), recipients, alert, error))
            EXPECT_EQ(result, SpoolResult::written) << strerror(error);
        output_ = captured.take();
        return spool_files(dir_.path());
    }

    TempDir dir_;
    std::string output_;
};

struct SplitCase {
    const char *list;
    std::vector<std::string> recipients;
};

class RecipientSplitTest : public SpoolWriterTest, public testing::WithParamInterface<SplitCase>
{
};

TEST_P(RecipientSplitTest, OneFilePerRecipientInListOrder)
{
    const SplitCase &c = GetParam();
    const std::vector<SpoolFile> files = write(c.list);
    ASSERT_EQ(files.size(), c.recipients.size()) << output_;
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(files[i].content, "To: " + c.recipients[i] + "\n\n" + kAlert);
    EXPECT_EQ(output_, "");
    // Nothing but the final files is left in the spool directory.
    EXPECT_EQ(dir_entries(dir_.path()).size(), files.size());
}

INSTANTIATE_TEST_SUITE_P(Lists, RecipientSplitTest,
                         testing::Values(SplitCase{"+111,+222", {"+111", "+222"}},
                                         SplitCase{",0123", {"0123"}},
                                         SplitCase{"0123,,0456", {"0123", "0456"}},
                                         SplitCase{"0123, 0456", {"0123", " 0456"}},
                                         // No pass, and so no file, for an empty item.
                                         SplitCase{"", {}}, SplitCase{",,,", {}},
                                         SplitCase{"0123,", {"0123"}}, SplitCase{nullptr, {}}));

TEST_F(SpoolWriterTest, NameIsPrefixAndMillisecondsOfTheWrite)
{
    const int64_t before = now_ms();
    const std::vector<SpoolFile> files = write("1");
    const int64_t after = now_ms();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GE(files[0].millis, before);
    EXPECT_LE(files[0].millis, after);
}

TEST_F(SpoolWriterTest, LongestAlertIsWrittenWithoutFinalLineFeed)
{
    const std::string alert(1079, 'x');
    const std::vector<SpoolFile> files = write("0123", alert.c_str());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].content.size(), std::string("To: 0123").size() + 2 + 1079);
    EXPECT_EQ(files[0].content.back(), 'x');
}

TEST_F(SpoolWriterTest, ListIsCutAfter519Characters)
{
    // 20 recipients of 29 characters and a comma: 600 characters. The 18th
    // recipient begins at character 510, so only its first 9 are used.
    std::string list;
    for (int i = 0; i < 20; ++i)
        list += std::to_string(10 + i) + std::string(27, '5') + ",";
    const std::vector<SpoolFile> files = write(list.c_str(), "a");
    ASSERT_EQ(files.size(), 18u);
    EXPECT_EQ(files[16].content, "To: 26" + std::string(27, '5') + "\n\na");
    EXPECT_EQ(files[17].content, "To: 275555555\n\na");
}

TEST_F(SpoolWriterTest, RecipientLineIsCutAt199Characters)
{
    const std::string number(300, '7');
    const std::vector<SpoolFile> files = write(number.c_str(), "a");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].content, "To: " + std::string(195, '7') + "\n\na");
}

struct FailureCase {
    const char *name;
    std::string prefix; // inside the test directory
    SpoolResult result;
    int error;
};

// A spool that cannot take the file says why and leaves nothing behind; the
// alert writer keeps the alert for another try. A name that cannot fit is
// final.
TEST_F(SpoolWriterTest, FailuresLeaveNothingBehind)
{
    mkdir(dir_.file("readonly").c_str(), 0555);
    const FailureCase cases[] = {
        {"missing directory", "missing/send_sms", SpoolResult::failed, ENOENT},
        {"name too long", std::string(190, 'n'), SpoolResult::unwritable, ENAMETOOLONG},
    };
    for (const FailureCase &c : cases) {
        int error = 0;
        EXPECT_EQ(write_files(dir_.file(c.prefix), "+111", kAlert, error),
                  std::vector<SpoolResult>{c.result})
            << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    if (geteuid() != 0) { // root writes into a read-only directory anyway
        int error = 0;
        EXPECT_EQ(write_files(dir_.file("readonly/send_sms"), "+111", kAlert, error),
                  std::vector<SpoolResult>{SpoolResult::failed});
        EXPECT_EQ(error, EACCES);
    }
    EXPECT_EQ(dir_entries(dir_.path()), std::vector<std::string>{"readonly"});
}

// The hidden name is random: another user of a shared spool cannot take it
// first. Each file gets its own.
TEST_F(SpoolWriterTest, HiddenNamesCannotBePredicted)
{
    // Names like the old scheme's, made in advance, are no obstacle.
    for (unsigned n = 0; n < 10; ++n)
        write_file(dir_.file(".alarmcast-" + std::to_string(getpid()) + "-" + std::to_string(n)),
                   "squat");
    const std::vector<SpoolFile> files = write("1,2,3");
    EXPECT_EQ(files.size(), 3u);
}

// Only a line break can end the "To:" line and start a header of its own;
// blanks, TABs and other characters stay part of the number as configured.
TEST_F(SpoolWriterTest, OnlyRecipientsWithALineBreakAreSkipped)
{
    struct Case {
        const char *recipient;
        bool served;
    };
    const Case cases[] = {
        {"+222\r\nX-Evil: 1", false},
        {"+222\rX", false},
        {"+222\nX", false},
        {"+333\t4", true},
        {" +333 4", true},
        {"+555\x01", true},
    };
    const std::string skipped = "\nRecipient skipped: it contains a line break\n";
    for (const Case &c : cases) {
        const std::string list = std::string("+111,") + c.recipient + ",+444";
        const std::vector<SpoolFile> files = write(list.c_str());
        ASSERT_EQ(files.size(), c.served ? 3u : 2u) << c.recipient;
        EXPECT_EQ(files.front().content, std::string("To: +111\n\n") + kAlert);
        EXPECT_EQ(files.back().content, std::string("To: +444\n\n") + kAlert);
        if (c.served) {
            EXPECT_EQ(files[1].content, std::string("To: ") + c.recipient + "\n\n" + kAlert);
        }
        EXPECT_EQ(output_, c.served ? std::string() : skipped) << c.recipient;
        for (const SpoolFile &file : files)
            unlink((dir_.path() + "/" + file.name).c_str());
    }
}

TEST_F(SpoolWriterTest, ExistingFilesAreNeverReplaced)
{
    // Unsent files occupy the next two seconds' worth of names.
    const int64_t start = now_ms();
    constexpr int64_t taken = 2000;
    for (int64_t ms = start; ms < start + taken; ++ms)
        write_file(prefix() + std::to_string(ms), "old");
    const int64_t before = now_ms();
    const std::vector<SpoolFile> files = write("+111");
    const int64_t after = now_ms();
    ASSERT_EQ(files.size(), static_cast<std::size_t>(taken + 1));
    for (std::size_t i = 0; i + 1 < files.size(); ++i)
        ASSERT_EQ(files[i].content, "old") << files[i].name;
    // The new file takes the first free number from its own time on.
    EXPECT_GE(files.back().millis, std::max(start + taken, before));
    EXPECT_LE(files.back().millis, std::max(start + taken, after));
    EXPECT_EQ(files.back().content, std::string("To: +111\n\n") + kAlert);
}

TEST_F(SpoolWriterTest, FilesAppearCompleteWithDefaultPermissions)
{
    const mode_t old_mask = umask(022);
    const std::vector<SpoolFile> files = write("+111");
    umask(old_mask);
    ASSERT_EQ(files.size(), 1u);
    struct stat info {
    };
    ASSERT_EQ(stat(dir_.file(files[0].name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(info.st_nlink, 1u); // the hidden name is gone
}

// Both alert paths may write at the same moment with the same prefix: every
// file must survive under its own name.
TEST_F(SpoolWriterTest, TwoThreadsLoseNoFile)
{
    auto writer = [this](const char *recipients) {
        int error = 0;
        for (const SpoolResult result : write_files(prefix(), recipients, kAlert, error))
            EXPECT_EQ(result, SpoolResult::written);
    };
    std::thread first(writer, "1,2,3,4,5");
    std::thread second(writer, "6,7,8,9,10");
    first.join();
    second.join();
    const std::vector<SpoolFile> files = spool_files(dir_.path());
    ASSERT_EQ(files.size(), 10u);
    std::set<std::string> recipients;
    for (const SpoolFile &file : files)
        recipients.insert(file.content.substr(0, file.content.find('\n')));
    EXPECT_EQ(recipients.size(), 10u);
}

} // namespace
