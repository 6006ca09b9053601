// A package file that is not text is told apart before libuci reads it; the
// warnings of a package are printed one marked line each.
#include "daemonkit/config_map.h"
#include "daemonkit/uci_package.h"

#include "captured_output.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using testsupport::TempDir;
using testsupport::write_file;

// With exists false no file is written; an empty problem means package_file_problem reports
// nothing.
struct FileCase {
    const char *name;
    bool exists;
    std::string content;
    std::string problem;
};

// Prints only the case name in test output, not the content with its zero bytes.
void PrintTo(const FileCase &c, std::ostream *out)
{
    *out << c.name;
}

class PackageFile : public testing::TestWithParam<FileCase>
{
};

TEST_P(PackageFile, ZeroBytesAnywhereMakeItNoText)
{
    const FileCase &c = GetParam();
    const TempDir dir("uci-package");
    if (c.exists)
        write_file(dir.file("sms"), c.content);
    // The package file is looked for as "sms" inside the temporary directory; a missing file is
    // not reported as a problem here.
    EXPECT_EQ(daemonkit::package_file_problem(dir.path().c_str(), "sms"), c.problem);
}

const std::string kNoText = "it contains zero bytes: not a text file";

// Each instance is named after its name field, so names must stay valid identifiers. The zero
// bytes sit at offset 0, at offset 5000 and as the last of 8192 bytes, so a check that read only
// the start of the file would miss some of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageFile,
    testing::Values(
        FileCase{.name = "text", .exists = true, .content = "config x 'y'\n", .problem = ""},
        FileCase{.name = "empty", .exists = true, .content = "", .problem = ""},
        FileCase{.name = "missing", .exists = false, .content = "", .problem = ""},
        FileCase{.name = "utf8_and_control_characters",
                 .exists = true,
                 .content = "config x 'y'\n\toption t '\xc3\xa9\x01\x7f'\n",
                 .problem = ""},
        FileCase{.name = "zero_first",
                 .exists = true,
                 .content = std::string("\0config x\n", 10),
                 .problem = kNoText},
        FileCase{.name = "zero_after_the_first_block",
                 .exists = true,
                 .content = std::string(5000, '#') + std::string(1, '\0') + "\n",
                 .problem = kNoText},
        FileCase{.name = "zero_as_the_last_byte",
                 .exists = true,
                 .content = std::string(8191, '\n') + std::string(1, '\0'),
                 .problem = kNoText}),
    [](const testing::TestParamInfo<FileCase> &info) { return std::string(info.param.name); });

TEST(PrintWarnings, OneMarkedLineEachOnStandardError)
{
    testsupport::CapturedStderr err;
    testsupport::CapturedStdout out;
    daemonkit::print_warnings({"iec_to_gsm 'q1': unknown option 'typeid', ignored", "second"});
    // An empty list prints nothing.
    daemonkit::print_warnings({});
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(err.take(),
              "[configuration warning] iec_to_gsm 'q1': unknown option 'typeid', ignored\n"
              "[configuration warning] second\n");
}

} // namespace
