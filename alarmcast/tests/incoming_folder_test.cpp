// smstools3's incoming folder as the reply watch reads it.
#include "ack/incoming_folder.h"
#include "ack/reply_parser.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

class IncomingFolderTest : public testing::Test
{
  protected:
    IncomingFolderTest() { mkdir(incoming_.c_str(), 0755); }

    // Places a file whose last change was at `mtime_ms`.
    void place(const std::string &name, const std::string &content, int64_t mtime_ms)
    {
        const std::string path = incoming_ + "/" + name;
        write_file(path, content);
        timespec when{};
        when.tv_sec = static_cast<time_t>(mtime_ms / 1000);
        when.tv_nsec = static_cast<long>(mtime_ms % 1000) * 1000000;
        const timespec times[2] = {when, when};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // One scan at `now`; returns what was offered. Files whose text is
    // "take" are handled.
    std::vector<std::string> scan(int64_t now)
    {
        std::vector<std::string> offered;
        folder_.scan(
            [&](std::string_view bytes) {
                offered.emplace_back(bytes);
                return bytes == "take";
            },
            now);
        return offered;
    }

    TempDir dir_;
    std::string incoming_ = dir_.file("incoming");
    std::string handled_ = dir_.file("handled");
    IncomingFolder folder_{incoming_, handled_};
};

constexpr int64_t kNow = 1'700'000'000'000;

TEST_F(IncomingFolderTest, SettledFilesAreOfferedOnceAndHandledOnesMoved)
{
    place("GSM1.aaaaaa", "take", kNow - 5000);
    place("GSM1.bbbbbb", "leave", kNow - 5000);
    place("GSM1.young", "take", kNow - 500);
    place(".hidden", "take", kNow - 5000);
    EXPECT_EQ(scan(kNow).size(), 2u);
    EXPECT_EQ(folder_.moved(), 1u);
    EXPECT_EQ(dir_entries(handled_).size(), 1u);
    EXPECT_EQ(read_file(handled_ + "/" + dir_entries(handled_)[0]), "take");
    // What was not handled stays and is not offered again; the young file
    // is offered once it has settled.
    EXPECT_EQ(scan(kNow + 400), std::vector<std::string>{});
    EXPECT_EQ(scan(kNow + 500), std::vector<std::string>{"take"});
    EXPECT_EQ(dir_entries(incoming_), (std::vector<std::string>{".hidden", "GSM1.bbbbbb"}));
    // A file gone and come again under the same name is new.
    unlink((incoming_ + "/GSM1.bbbbbb").c_str());
    EXPECT_TRUE(scan(kNow + 600).empty());
    place("GSM1.bbbbbb", "again", kNow);
    EXPECT_EQ(scan(kNow + 1000), std::vector<std::string>{"again"});
}

TEST_F(IncomingFolderTest, OnlyRegularFilesWithinTheLimitAreRead)
{
    place("future", "from a clock set back", kNow + 3'600'000);
    place("large", std::string(kMaxReplyFileBytes + 100, 'x'), kNow - 5000);
    ASSERT_EQ(symlink("/etc/passwd", (incoming_ + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((incoming_ + "/folder").c_str(), 0755), 0);
    const std::vector<std::string> offered = scan(kNow);
    ASSERT_EQ(offered.size(), 2u);
    for (const std::string &bytes : offered)
        EXPECT_TRUE(bytes == "from a clock set back" || bytes.size() == kMaxReplyFileBytes + 1);
}

TEST_F(IncomingFolderTest, MissingFoldersAreReportedNotFatal)
{
    IncomingFolder missing(dir_.file("nowhere"), handled_);
    missing.scan([](std::string_view) { return true; }, kNow);
    // A handled file that cannot be moved stays and is not offered again.
    IncomingFolder blocked(incoming_, dir_.file("blocker/handled"));
    write_file(dir_.file("blocker"), "a file where a folder should be");
    place("GSM1.aaaaaa", "take", kNow - 5000);
    int offered = 0;
    const auto take = [&](std::string_view) {
        ++offered;
        return true;
    };
    blocked.scan(take, kNow);
    blocked.scan(take, kNow);
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(blocked.move_failures(), 1u);
    EXPECT_EQ(dir_entries(incoming_).size(), 1u);
}

} // namespace
