// The loaded configuration: each WirepostConfig holds its own records, so two
// packages loaded in one process stay apart, and one that cannot be loaded
// says so and holds none.
#include "forward_config.h"

#include "captured_output.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using testsupport::CapturedStdout;
using testsupport::TempDir;
using testsupport::write_file;

// Field copy of a ForwardTarget that gtest can compare with == and print, so a whole target list
// is checked in one EXPECT_EQ.
struct Target {
    std::string name;
    std::string server; // empty: none taken
    int port;
    bool operator==(const Target &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Target &t)
{
    return out << t.name << " " << t.server << ":" << t.port;
}

std::vector<Target> targets_of(const WirepostConfig &config)
{
    std::vector<Target> targets;
    for (const ForwardTarget &target : config.targets())
        targets.push_back({target.name, target.server, target.port});
    return targets;
}

TEST(WirepostConfig, TwoPackagesLoadedAtOnceKeepTheirOwnRecords)
{
    TempDir first_dir("wirepost-config"), second_dir("wirepost-config");
    write_file(first_dir.file("sms"), "config uplinker 'a'\n\toption server '10.0.0.1'\n"
                                      "\toption port '5000'\n\n"
                                      "config uplinker 'b'\n\toption server '10.0.0.2'\n"
                                      "\toption port '6000'\n");
    // Port 70000 is over 65535 and the section has no server, so it gives both warnings checked
    // below.
    write_file(second_dir.file("sms"), "config uplinker 'c'\n\toption port '70000'\n");

    CapturedStdout captured;
    // Construction prints nothing for a loadable package: captured holds only the output of print.
    const WirepostConfig first(first_dir.path().c_str());
    const WirepostConfig second(second_dir.path().c_str());
    // Printed in the reverse order of loading, so records shared between the objects would show up
    // as the wrong text.
    second.print();
    first.print();
    // Each target prints a blank line, its host and its port; target c has neither server nor
    // port, hence "host " and 0.
    EXPECT_EQ(captured.take(), "\nhost \nport 0\n"
                               "\nhost 10.0.0.1\nport 5000\n\nhost 10.0.0.2\nport 6000\n");

    EXPECT_TRUE(first.loaded());
    EXPECT_EQ(targets_of(first),
              (std::vector<Target>{{"a", "10.0.0.1", 5000}, {"b", "10.0.0.2", 6000}}));
    ASSERT_NE(first.last_target(), nullptr);
    EXPECT_EQ(first.last_target()->name, "b");

    EXPECT_TRUE(second.loaded());
    // The section stays a target even though its port was rejected and left at 0.
    EXPECT_EQ(targets_of(second), (std::vector<Target>{{"c", "", 0}}));
    EXPECT_EQ(second.warnings(),
              (daemonkit::Warnings{
                  "uplinker 'c': option 'port': '70000' is too large (at most 65535); not set",
                  "uplinker 'c': no server or port: the link has nowhere to connect"}));
}

// A package file that is missing, or binary (libuci would take its first
// zero byte for the end and load the uplinker before it alone).
TEST(WirepostConfig, UnreadablePackageIsReportedAndHoldsNoRecords)
{
    // Both cases must behave alike; an empty file text means no file is written.
    const struct {
        const char *name;
        std::string file; // empty: no file
    } cases[] = {
        {.name = "missing", .file = ""},
        {.name = "binary",
         .file = std::string("config uplinker 'a'\n\toption server 'x'\n\toption port '1'\n") +
                 '\0' + "\x7f" + "ELF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("wirepost-config");
        if (!c.file.empty())
            write_file(dir.file("sms"), c.file);
        CapturedStdout captured;
        const WirepostConfig config(dir.path().c_str());
        // Printed without a newline, and the failed load prints nothing else.
        EXPECT_EQ(captured.take(), "Error getting configuration file");
        EXPECT_FALSE(config.loaded());
        EXPECT_TRUE(config.targets().empty());
        EXPECT_EQ(config.last_target(), nullptr);
        // A package that cannot be loaded yields no warnings either.
        EXPECT_TRUE(config.warnings().empty());
    }
}

} // namespace
