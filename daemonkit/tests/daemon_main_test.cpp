// The standard options every daemon takes, with a daemon's own option beside
// them.
#include "daemonkit/daemon_main.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// A writable argv over `args`, as main gets it (the parser rewrites it).
struct Argv {
    // pointers aim into the strings of texts and end with nullptr as main's argv does; texts must
    // not be resized and an Argv must not be copied after construction, or the pointers stop
    // matching the strings.
    explicit Argv(std::vector<std::string> args) : texts(std::move(args))
    {
        for (std::string &text : texts)
            pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts.size()); }
    char **argv() { return pointers.data(); }

    std::vector<std::string> texts;
    std::vector<char *> pointers;
};

// The counter option adds to this global on each -v or --verbose, so each case resets it before
// parsing.
int32_t verbose = 0;
const OptionSpec kOwnOptions[] = {
    {.kind = OPTION_COUNTER,
     .letter = 'v',
     .long_option = "verbose",
     .target = &verbose,
     .help_text = "say more"},
};
const daemonkit::CommandLine kCommandLine{
    .name = "testd",
    .description = "\nA test daemon.",
    .own_options = kOwnOptions,
};

// Covers the short, attached, long '=' and long separate forms of the path option, the last path
// winning, a stray argument ignored, and the short and long verbose forms both counting.
TEST(StandardOptions, PathAndOwnOptions)
{
    struct Case {
        std::vector<std::string> args;
        const char *path; // null: not given
        int32_t verbose;
    };
    const Case cases[] = {
        {.args = {"testd"}, .path = nullptr, .verbose = 0},
        {.args = {"testd", "-p", "/tmp/cfg"}, .path = "/tmp/cfg", .verbose = 0},
        {.args = {"testd", "-p/tmp/cfg"}, .path = "/tmp/cfg", .verbose = 0},
        {.args = {"testd", "--path=/tmp/cfg"}, .path = "/tmp/cfg", .verbose = 0},
        {.args = {"testd", "--path", "/tmp/cfg"}, .path = "/tmp/cfg", .verbose = 0},
        // The last one given counts; other arguments are ignored.
        {.args = {"testd", "-p", "/a", "extra", "-p", "/b"}, .path = "/b", .verbose = 0},
        {.args = {"testd", "-v", "--verbose", "-p", "/c"}, .path = "/c", .verbose = 2},
    };
    for (const Case &c : cases) {
        Argv argv(c.args);
        // Without the reset the count of earlier cases would add up.
        verbose = 0;
        const daemonkit::StandardOptions options =
            daemonkit::parse_standard_options(kCommandLine, argv.argc(), argv.argv());
        const std::string joined = testing::PrintToString(c.args);
        if (c.path)
            EXPECT_STREQ(options.config_path, c.path) << joined;
        else
            EXPECT_EQ(options.config_path, nullptr) << joined;
        EXPECT_EQ(verbose, c.verbose) << joined;
    }
}

// Each parse runs in a child process; help must leave standard error empty ('^$'), and an error
// must name the bad option there.
TEST(StandardOptionsDeathTest, HelpEndsWithZeroAndErrorsWithOne)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *stderr_pattern;
    };
    const Case cases[] = {
        {.args = {"testd", "-h"}, .status = 0, .stderr_pattern = "^$"},
        {.args = {"testd", "--help"}, .status = 0, .stderr_pattern = "^$"},
        {.args = {"testd", "-x"}, .status = 1, .stderr_pattern = "x"},
        {.args = {"testd", "--bogus"}, .status = 1, .stderr_pattern = "bogus"},
        {.args = {"testd", "-p"}, .status = 1, .stderr_pattern = "path|p"},
    };
    for (const Case &c : cases) {
        Argv argv(c.args);
        EXPECT_EXIT(daemonkit::parse_standard_options(kCommandLine, argv.argc(), argv.argv()),
                    testing::ExitedWithCode(c.status), c.stderr_pattern)
            << testing::PrintToString(c.args);
    }
}

// The help lists the standard options, then the daemon's own.
TEST(StandardOptionsDeathTest, HelpListsStandardThenOwnOptions)
{
    // mkstemp replaces the XXXXXX and opens the file; the child sends its standard output there,
    // and the parent reads it back with pread from offset 0, whatever the shared file offset.
    char path[] = "/tmp/daemon_main_help_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    Argv argv({"testd", "-h"});
    EXPECT_EXIT(
        {
            dup2(fd, STDOUT_FILENO);
            daemonkit::parse_standard_options(kCommandLine, argv.argc(), argv.argv());
        },
        testing::ExitedWithCode(0), "");
    // 4096 bytes bound what is read; the string is then cut to the length actually read.
    std::string help(4096, '\0');
    const ssize_t length = pread(fd, help.data(), help.size(), 0);
    close(fd);
    unlink(path);
    ASSERT_GE(length, 0);
    help.resize(static_cast<std::size_t>(length));
    // The standard -h and -p come before the daemon's own -v, with the help texts aligned in one
    // column.
    EXPECT_EQ(help, "Usage: testd [options]\n"
                    "\n"
                    "A test daemon.\n"
                    "\n"
                    "    -h, --help        show this help message and exit\n"
                    "    -p, --path=<str>  Path to configuration file\n"
                    "    -v, --verbose     say more\n"
                    "\n");
}

} // namespace
