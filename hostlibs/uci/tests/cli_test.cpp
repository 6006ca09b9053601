// The uci command line: output of show / get / export and exit codes.
#include "uci_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <vector>

// Passed to posix_spawnp so the tool runs with the test's own environment.
extern char **environ;

namespace
{

// Exit status (-1 when the tool could not be spawned or did not exit normally) plus everything it
// wrote to stdout and stderr.
struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// The whole file as a string; a file that cannot be opened reads as empty.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CliTest : public ::testing::Test
{
  protected:
    // Runs the tool as "uci" with the given arguments after "-c <confdir>".
    CliRun uci(std::vector<std::string> args, bool with_confdir = true)
    {
        // Callers pass only the command and its options; the -c option naming the test's config
        // dir goes in front.
        if (with_confdir)
            args.insert(args.begin(), {"-c", conf.path()});
        // In a cross build the tool runs under the emulator ($TEST_EMULATOR,
        // qemu user mode), which is told to pass "uci" as argv[0].
        std::vector<std::string> words;
        // TEST_EMULATOR is split on whitespace, so it may carry its own options; unset or blank
        // means the tool is run directly.
        std::istringstream emulator(getenv("TEST_EMULATOR") ? getenv("TEST_EMULATOR") : "");
        for (std::string w; emulator >> w;)
            words.push_back(w);
        bool emulated = !words.empty();
        if (emulated) {
            words.insert(words.end(), {"-0", "uci", UCI_CLI_PATH});
        } else {
            words.push_back("uci");
        }
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        // argv points into the strings of words, which must stay unchanged until the spawn.
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        // When emulated, posix_spawnp looks the first word up on PATH; otherwise the tool's
        // built-in path is run with argv[0] set to uci.
        const char *program = emulated ? words[0].c_str() : UCI_CLI_PATH;
        std::string out = io.file("out"), err = io.file("err");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // stdout and stderr go to files in the io dir, truncated on each run so a case never sees
        // earlier output.
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid;
        int rc = posix_spawnp(&pid, program, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            return {-1, "", "spawn failed"};
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, slurp(out), slurp(err)};
    }

    uci_test::TempDir conf, io;
};

// Package names unlikely to have delta files on the machine running the tests.
const char kNet[] = "config interface 'lan'\n"
                    "\toption proto 'static'\n"
                    "\toption ipaddr '192.168.1.1'\n"
                    "\tlist dns '1.1.1.1'\n"
                    "\tlist dns 'a b'\n"
                    "\n"
                    "config alias\n"
                    "\toption interface 'lan'\n"
                    "\n"
                    "config interface 'wan'\n"
                    "\toption proto 'dhcp'\n"
                    "\n"
                    "config alias\n"
                    "\toption interface 'wan'\n"
                    "\toption note 'it'\\''s'\n";

// One invocation with its expected exit status and exact stdout and stderr.
struct CliCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

TEST_F(CliTest, ShowGetExport)
{
    // uclibroken has a line that is not a command, to check the parse error text.
    conf.write("uclinet", kNet);
    conf.write("uclibroken", "config a x\nbogus\n");
    // Anonymous alias sections show as @alias[n] in a package listing but under cfg-prefixed names
    // when shown singly; -X addresses one by such a name. Values are quoted, with an embedded
    // quote written as '\''. get joins list items with spaces or the -d separator, SHOW works like
    // show, and get on a bare package prints nothing.
    const CliCase cases[] = {
        {{"show", "uclinet"},
         0,
         "uclinet.lan=interface\n"
         "uclinet.lan.proto='static'\n"
         "uclinet.lan.ipaddr='192.168.1.1'\n"
         "uclinet.lan.dns='1.1.1.1' 'a b'\n"
         "uclinet.@alias[0]=alias\n"
         "uclinet.@alias[0].interface='lan'\n"
         "uclinet.wan=interface\n"
         "uclinet.wan.proto='dhcp'\n"
         "uclinet.@alias[1]=alias\n"
         "uclinet.@alias[1].interface='wan'\n"
         "uclinet.@alias[1].note='it'\\''s'\n",
         ""},
        {{"-X", "show", "uclinet.cfg024d8f"},
         0,
         "uclinet.cfg024d8f=alias\nuclinet.cfg024d8f.interface='lan'\n",
         ""},
        {{"show", "uclinet.@alias[1]"},
         0,
         "uclinet.cfg044d8f=alias\nuclinet.cfg044d8f.interface='wan'\n"
         "uclinet.cfg044d8f.note='it'\\''s'\n",
         ""},
        {{"show", "uclinet.lan.dns"}, 0, "uclinet.lan.dns='1.1.1.1' 'a b'\n", ""},
        {{"SHOW", "uclinet.wan"}, 0, "uclinet.wan=interface\nuclinet.wan.proto='dhcp'\n", ""},
        {{"get", "uclinet.lan.ipaddr"}, 0, "192.168.1.1\n", ""},
        {{"get", "uclinet.@alias[-1].note"}, 0, "it's\n", ""},
        {{"get", "uclinet.lan.dns"}, 0, "1.1.1.1 'a b'\n", ""},
        {{"-d", ",", "get", "uclinet.lan.dns"}, 0, "1.1.1.1,'a b'\n", ""},
        {{"get", "uclinet.lan"}, 0, "interface\n", ""},
        {{"get", "uclinet"}, 0, "", ""},
        {{"get", "uclinet.lan.nope"}, 1, "", "uci: Entry not found\n"},
        {{"show", "uclinet.nope"}, 1, "", "uci: Entry not found\n"},
        {{"get", "uclimissing.a.b"}, 1, "", "uci: Entry not found\n"},
        {{"-q", "get", "uclinet.lan.nope"}, 1, "", ""},
        {{"get", "uclibroken.x.a"},
         1,
         "",
         "uci: Parse error (invalid command) at line 2, byte 0\n"},
        {{"export", "uclinet"},
         0,
         "package uclinet\n\n"
         "config interface 'lan'\n\toption proto 'static'\n\toption ipaddr '192.168.1.1'\n"
         "\tlist dns '1.1.1.1'\n\tlist dns 'a b'\n\n"
         "config alias\n\toption interface 'lan'\n\n"
         "config interface 'wan'\n\toption proto 'dhcp'\n\n"
         "config alias\n\toption interface 'wan'\n\toption note 'it'\\''s'\n\n",
         ""},
    };
    // The command line is appended to each failure message so the failing case can be told apart.
    for (const CliCase &c : cases) {
        std::string cmd;
        for (const std::string &a : c.args)
            cmd += a + " ";
        CliRun r = uci(c.args);
        EXPECT_EQ(r.status, c.status) << cmd;
        EXPECT_EQ(r.out, c.out) << cmd;
        EXPECT_EQ(r.err, c.err) << cmd;
    }
}

TEST_F(CliTest, ShowEverythingInConfdir)
{
    conf.write("uclib", "config t y\n");
    conf.write("uclia", "config t x\n\toption o v\n");
    // The expected output lists packages in name order and leaves out ucli.dot, whose name
    // contains a dot.
    conf.write("ucli.dot", "config t z\n");
    CliRun r = uci({"show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "uclia.x=t\nuclia.x.o='v'\nuclib.y=t\n");
}

TEST_F(CliTest, UsageErrors)
{
    // An unknown command, a missing argument, an extra argument and no arguments at all each exit
    // with 255 and only a usage text on stderr.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"frob"}, {"get"}, {"show", "a", "b"}, {}}) {
        CliRun r = uci(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        // rfind from position 0 can match only at the start, which makes this a prefix check.
        EXPECT_EQ(r.err.rfind("Usage: uci ", 0), 0u) << r.err;
    }
}

} // namespace
