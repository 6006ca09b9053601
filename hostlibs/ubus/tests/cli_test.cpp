// The ubus tool against ubusd and an object served by this process: output
// formats, messages and exit statuses.
#include "ubus_test_util.h"

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_object.h"

using namespace ubus_test;

namespace
{

class Cli : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Registration stores the broker's type id in this shared struct. Zeroing it lets each
        // test's fresh broker assign its own id instead of the test reusing one from an earlier
        // broker.
        test_object_type.id = 0;
        test_deferred_count = 0; // earlier tests' timed-out calls count too
        // owner stays connected for the whole test and holds both objects, so the tool's lookups
        // and calls reach handlers in this process.
        owner = connect(sock);
        ASSERT_TRUE(owner);
        ASSERT_EQ(ubus_add_object(owner.get(), &test_object), 0);
        ASSERT_EQ(ubus_add_object(owner.get(), &test_other), 0);
    }

    RunResult ubus(std::vector<std::string> args, int timeout_ms = 10000)
    {
        // Every run targets this test's private broker socket, placed ahead of the caller's
        // options and command.
        args.insert(args.begin(), {"-s", sock});
        // owner is handed to run so its objects can be served while the tool is running; echo,
        // twice and the other handlers answer from this process.
        return run(UBUS_CLI_PATH, args, owner.get(), timeout_ms);
    }

    // Only the first line of the usage text is compared, as a prefix. UBUS_CLI_PATH is joined by
    // literal concatenation, so it must expand to a string literal.
    static std::string usage_head() { return "Usage: " UBUS_CLI_PATH " [<options>] <command>"; }

    // Declaration order matters: sock is built from dir and broker from sock. Destruction runs in
    // reverse, so owner disconnects before the broker stops and the directory is removed last.
    TempDir dir;
    std::string sock = dir.path() + "/cli.sock";
    Broker broker{sock};
    Ctx owner;
};

TEST_F(Cli, List)
{
    // A plain list prints one path per line and nothing on stderr; the wildcard "test.o*" below
    // matches both registered paths.
    RunResult r = ubus({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "test.obj\ntest.other\n");
    EXPECT_EQ(r.err, "");

    r = ubus({"list", "test.o*"});
    EXPECT_EQ(r.out, "test.obj\ntest.other\n");
}

TEST_F(Cli, ListVerbose)
{
    char head[64];
    // The header line carries the object id as eight hex digits, so it is built at run time from
    // the id the broker assigned.
    snprintf(head, sizeof(head), "'test.obj' @%08x\n", test_object.id);
    // Each method line shows its policy fields with type names, and methods registered without a
    // policy print as {}. The order follows test_methods.
    std::string methods = "\t\"echo\":{\"msg\":\"String\",\"n\":\"Integer\"}\n"
                          "\t\"noarg\":{}\n"
                          "\t\"twice\":{}\n"
                          "\t\"fail\":{\"code\":\"Integer\"}\n"
                          "\t\"defer\":{}\n"
                          "\t\"fdecho\":{}\n";
    RunResult r = ubus({"-v", "list", "test.obj"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, head + methods);

    // -S prints paths only.
    r = ubus({"-S", "-v", "list", "test.obj"});
    EXPECT_EQ(r.out, "test.obj\n");
}

TEST_F(Cli, Call)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"call", "test.obj", "echo", "{\"msg\":\"hi\",\"n\":-3}"},
         "{\n\t\"msg\": \"hi\",\n\t\"n\": -3\n}\n"},
        {{"-S", "call", "test.obj", "echo", "{\"msg\":\"hi\"}"}, "{\"msg\":\"hi\"}\n"},
        {{"call", "test.obj", "noarg"}, "{\n\t\"ok\": true\n}\n"},
        {{"-S", "call", "test.obj", "twice"}, "{\"part\":1}\n{\"part\":2}\n"},
        {{"call", "test.obj", "fail", "{\"code\":0}"}, ""},
    };
    // Each failure is tagged with the case's last argument so the broken case can be found.
    for (const Case &c : cases) {
        RunResult r = ubus(c.args);
        EXPECT_EQ(r.status, 0) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, "") << c.args.back();
    }
}

// stderr is a pipe here, so call failures repeat the command and exit with
// 256 - code; lookups and list fail with the code itself.
TEST_F(Cli, Failures)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // prefix
    } cases[] = {
        {{"list", "nothing"}, 4, "Command failed: Not found\n"},
        {{"call", "nothing", "m"}, 4, "Command failed: Not found\n"},
        {{"call", "test.obj", "nosuch"},
         253,
         "Command failed: ubus call test.obj nosuch (Method not found)\n"},
        {{"call", "test.obj", "fail", "{\"code\":6}"},
         250,
         "Command failed: ubus call test.obj fail {\"code\":6} (Permission denied)\n"},
        {{"call", "test.obj", "echo", "[1,"},
         244,
         "Command failed: ubus call test.obj echo [1, (Parsing message data failed)\n"},
        {{"call", "test.obj", "echo", "[1]"},
         244,
         "Command failed: ubus call test.obj echo [1] (Parsing message data failed)\n"},
        // 2 doubles as the tool's usage code.
        {{"call", "test.obj", "fail", "{\"code\":2}"},
         254,
         "Command failed: ubus call test.obj fail {\"code\":2} (Invalid argument)\n" +
             usage_head()},
        {{"-t", "1", "call", "test.obj", "defer"},
         249,
         "Command failed: ubus call test.obj defer (Request timed out)\n"},
        {{"-S", "call", "test.obj", "nosuch"}, 3, ""},
        {{"-S", "list", "nothing"}, 4, ""},
        {{"call", "test.obj"}, 254, usage_head()},
        {{"list", "a", "b"}, 254, usage_head()},
        {{"frobnicate"}, 254, usage_head()},
        {{}, 1, usage_head()},
    };
    // Worked example: fail with code 6 exits 256 - 6 = 250, while a lookup that finds nothing
    // exits 4 directly; the -S cases keep their status but print nothing.
    for (const Case &c : cases) {
        RunResult r = ubus(c.args);
        // The label joins the command and last argument; the empty case has no args and is
        // labelled "(none)".
        std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
        EXPECT_EQ(r.status, c.status) << what;
        // Only the first c.err.size() bytes are compared, so usage text after its first line may
        // vary. An empty expectation makes that check always pass, which is why it is followed by
        // a full equality check.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << what;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << what;
        }
        // No failing case writes anything to stdout.
        EXPECT_EQ(r.out, "") << what;
    }
}

// With a terminal on stderr, call failures are short and exit with the code.
TEST_F(Cli, FailuresOnATerminal)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"call", "test.obj", "nosuch"}, 3, "Command failed: Method not found\n"},
        {{"call", "test.obj", "echo", "[1]"}, 12, "Command failed: Parsing message data failed\n"},
        {{"call", "test.obj", "fail", "{\"code\":2}"}, 2, "Command failed: Invalid argument\n"},
    };
    for (const Case &c : cases) {
        // The terminal flag is reachable only by calling run directly, so the socket option is
        // prepended by hand here.
        std::vector<std::string> args = {"-s", sock};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The last argument puts stderr on a terminal. The same failures now exit with the raw
        // code; for example, a parse failure exits 12 instead of 244.
        RunResult r = run(UBUS_CLI_PATH, args, owner.get(), 10000, true);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}

TEST_F(Cli, InterruptEndsAWaitingCall)
{
    // In a cross build the tool runs in the emulator, which dies of the
    // signal that ends the tool.
    pid_t pid = spawn({UBUS_CLI_PATH, "-s", sock, "-t", "0", "call", "test.obj", "defer"});
    ASSERT_GT(pid, 0);
    // Pumping owner is what delivers the defer call to its handler; the loop allows up to 300
    // rounds of 100 ms.
    for (int i = 0; i < 300 && test_deferred_count == 0; i++)
        pump(owner.get(), 100);
    ASSERT_EQ(test_deferred_count, 1);
    // The signal is sent only once the handler has parked the request, so the tool is known to be
    // waiting.
    kill(pid, SIGINT);
    int status = 0;
    // Polls for up to 250 × 20 ms = 5 s. If the child never exits, status stays 0, WIFSIGNALED is
    // false, and the kill branch reaps it.
    for (int i = 0; i < 250 && waitpid(pid, &status, WNOHANG) == 0; i++)
        usleep(20000);
    if (!WIFSIGNALED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "ubus call ignored SIGINT";
    }
    // The tool must die of SIGINT itself rather than exit with a code.
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST(CliConnect, NoBroker)
{
    TempDir dir;
    // With nothing listening at the path the tool exits 255 with one line on stderr; -S keeps the
    // status but silences the message.
    RunResult r = run(UBUS_CLI_PATH, {"-s", dir.path() + "/none.sock", "list"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Failed to connect to ubus\n");
    r = run(UBUS_CLI_PATH, {"-S", "-s", dir.path() + "/none.sock", "list"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
}

} // namespace
