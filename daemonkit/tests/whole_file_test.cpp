// A state file replaced as a whole.
#include "daemonkit/whole_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using testsupport::read_file;
using testsupport::write_file;

TEST(ReplaceFile, ReplacesTheWholeFileAndLeavesNoTemporary)
{
    testsupport::TempDir dir("daemonkit-test");
    const std::string path = dir.file("state/kept");
    EXPECT_EQ(daemonkit::replace_file(path, "first\nlonger content\n"), "");
    EXPECT_EQ(read_file(path), "first\nlonger content\n");
    // Shorter content after longer: no tail of the old text may remain.
    EXPECT_EQ(daemonkit::replace_file(path, "second\n"), "");
    EXPECT_EQ(read_file(path), "second\n");
    EXPECT_EQ(daemonkit::replace_file(path, ""), "");
    EXPECT_EQ(read_file(path), "");
    // After success no "<path>.new" temporary is left behind.
    EXPECT_NE(access((path + ".new").c_str(), F_OK), 0);
}

TEST(ReplaceFile, FailureNamesThePathAndKeepsTheOldFile)
{
    testsupport::TempDir dir("daemonkit-test");
    write_file(dir.file("blocker"), "a file where a folder should be");
    // The failure text is the path, a colon and the system's error message.
    EXPECT_EQ(daemonkit::replace_file(dir.file("blocker/kept"), "x"),
              dir.file("blocker/kept") + ": Not a directory");
    // A folder where the temporary file would go: the old file stays.
    const std::string path = dir.file("kept");
    write_file(path, "old\n");
    // A directory at "<path>.new" makes the temporary unwritable; the old content must survive.
    ASSERT_EQ(mkdir((path + ".new").c_str(), 0755), 0);
    EXPECT_NE(daemonkit::replace_file(path, "new\n"), "");
    EXPECT_EQ(read_file(path), "old\n");
}

} // namespace
