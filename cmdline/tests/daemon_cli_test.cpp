// The command line of the real alarmcast and wirepost programs: each row runs
// both programs with its arguments and compares what they print and their
// exit status. Both programs share one help text, usage line included.
//
// A row that parses starts the daemon; with no ubus broker at the socket it
// is given, the start ends at the connection, after the "path: DIR" line.

#include "process.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{

using testsupport::RunResult;

const char kHelp[] = "Usage: alarmcast [options]\n"
                     "\n"
                     "Qivo ALARMCAST.\n"
                     "\n"
                     "    -h, --help        show this help message and exit\n"
                     "    -p, --path=<str>  Path to configuration file\n"
                     "\n";

struct Program {
    const char *name;
    const char *path;
    // What a start without a broker prints (it then ends with 255).
    const char *no_broker_out;
    const char *no_broker_err;
};

const Program kPrograms[] = {
    {"alarmcast", ALARMCAST_BIN, "", "Failed to connect to ubus\n"},
    {"wirepost", WIREPOST_BIN, "Fail to connect to ubusd!\n", ""},
};

constexpr int kNoBrokerStatus = 255;

// Either the whole output of a command line that ends in the parser (`ends`),
// or the directory a start names (`path`, null: none given).
struct Row {
    const char *name;
    std::vector<std::string> args;
    bool ends = false;
    std::string out;
    std::string err;
    int status = 0;
    const char *path = nullptr;
};

std::ostream &operator<<(std::ostream &os, const Row &row)
{
    return os << row.name;
}

Row ends(const char *name, std::vector<std::string> args, std::string out, std::string err,
         int status)
{
    return {name, std::move(args), true, std::move(out), std::move(err), status};
}

Row starts(const char *name, std::vector<std::string> args, const char *path)
{
    return {name, std::move(args), false, "", "", 0, path};
}

std::vector<Row> rows()
{
    const std::string help = kHelp;
    return {
        ends("short_help", {"-h"}, help, "", 0),
        ends("long_help", {"--help"}, help, "", 0),
        ends("long_help_value_ignored", {"--help=yes"}, help, "", 0),
        ends("group_help_first", {"-hp", "x"}, help, "", 0),
        ends("help_after_path", {"-p", "x", "-h"}, help, "", 0),
        ends("short_missing_value", {"-p"}, "", "error: option `-p` requires a value\n", 1),
        ends("long_missing_value", {"--path"}, "", "error: option `--path` requires a value\n", 1),
        ends("missing_value_after_others", {"a", "-p"}, "", "error: option `-p` requires a value\n",
             1),
        ends("help_not_negatable", {"--no-help"}, help, "error: unknown option `--no-help`\n", 1),
        ends("long_not_abbreviated", {"--pa"}, help, "error: unknown option `--pa`\n", 1),
        ends("long_name_must_end", {"--pathx"}, help, "error: unknown option `--pathx`\n", 1),
        ends("unknown_short", {"-x"}, help, "error: unknown option `-x`\n", 1),
        ends("unknown_after_help_letter", {"-xh"}, help, "error: unknown option `-xh`\n", 1),
        ends("unknown_long_with_value", {"--colour=red"}, help,
             "error: unknown option `--colour=red`\n", 1),
        starts("no_arguments", {}, nullptr),
        starts("other_arguments_ignored", {"ignored", "arguments"}, nullptr),
        starts("short_separate_value", {"-p", "/etc/x"}, "/etc/x"),
        starts("short_attached_value", {"-p/etc/x"}, "/etc/x"),
        starts("long_separate_value", {"--path", "/etc/x"}, "/etc/x"),
        starts("long_equals_value", {"--path=/etc/x"}, "/etc/x"),
        starts("long_equals_empty", {"--path="}, ""),
        starts("value_keeps_later_equals", {"--path=a=b"}, "a=b"),
        starts("last_occurrence_wins", {"-p", "x", "--path", "y"}, "y"),
        starts("value_may_look_like_option", {"-p", "-h"}, "-h"),
        starts("value_letter_swallows_rest", {"-px"}, "x"),
        starts("double_hyphen_ends_options", {"a", "--", "-p", "b"}, nullptr),
        starts("single_hyphen_is_argument", {"-", "-p", "x"}, "x"),
    };
}

class DaemonCommandLine : public testing::TestWithParam<Row>
{
};

TEST_P(DaemonCommandLine, OutputAndStatus)
{
    const Row &row = GetParam();
    for (const Program &program : kPrograms) {
        SCOPED_TRACE(program.name);
        testsupport::TempDir dir("cli");
        std::vector<std::string> argv{program.path};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        // A start finds no broker, and alarmcast's subscriber no publisher.
        const RunResult result =
            testsupport::run(dir, argv,
                             {"UBUS_SOCKET=" + dir.path() + "/no-broker.sock",
                              "ALARMCAST_ZMQ_ENDPOINT=ipc://" + dir.path() + "/no-publisher"});
        if (row.ends) {
            EXPECT_EQ(result.out, row.out);
            EXPECT_EQ(result.err, row.err);
            EXPECT_EQ(result.status, row.status);
            continue;
        }
        EXPECT_EQ(result.status, kNoBrokerStatus);
        EXPECT_EQ(result.err, program.no_broker_err);
        const std::string path_line = row.path ? "path: " + std::string(row.path) + "\n" : "";
        if (row.path)
            EXPECT_EQ(result.out.rfind(path_line, 0), 0u) << result.out;
        else
            EXPECT_EQ(result.out.find("path: "), std::string::npos) << result.out;
        // wirepost's link thread prints beside it.
        EXPECT_NE(result.out.find(program.no_broker_out), std::string::npos) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DaemonCommandLine, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row> &info) { return info.param.name; });

} // namespace
