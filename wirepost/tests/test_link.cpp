// The TCP link thread of wirepost against a real server: connecting, printing what the server
// sends, reconnecting, and the cases in which it never connects.
#include "fixture.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace wptest
{
namespace
{

class WirepostLink : public WirepostTest
{
  protected:
    // The "received msg is " lines printed so far, without prefix and line feed.
    std::vector<std::string> received_lines() const
    {
        const std::string prefix = "received msg is ";
        std::vector<std::string> lines;
        std::string text = out();
        for (size_t pos = text.find(prefix); pos != std::string::npos;
             pos = text.find(prefix, pos)) {
            pos += prefix.size();
            size_t eol = text.find('\n', pos);
            if (eol == std::string::npos)
                break;
            lines.push_back(text.substr(pos, eol - pos));
        }
        return lines;
    }

    // Runs wirepost for a while against a configuration that can never connect: the failure is
    // printed once when it starts, not once a second.
    void expect_never_connects(const TcpServer *listening)
    {
        ASSERT_TRUE(wait_out(failed_line, 1)) << out();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(count_of(out(), failed_line), 1u) << out();
        EXPECT_EQ(count_of(out(), "times in all"), 0u) << out();
        EXPECT_EQ(count_of(out(), "connected to the server.."), 0u) << out();
        if (listening) {
            EXPECT_EQ(listening->accepted(), 0u);
        }
        // The method still answers; the message goes nowhere.
        RunResult r = call(R"({"msg":"dropped"})");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected_reply_json);
    }

    const std::string failed_line = "connection with the server failed...\n";
};

TEST_F(WirepostLink, PrintsWhatTheServerSends)
{
    auto server = start_with_server();
    ASSERT_TRUE(server);

    server->command("send abc");
    ASSERT_TRUE(wait_out("received msg is abc\n")) << out();
    // Printing stops at a zero byte among the bytes received.
    server->command("send ab\\0cd");
    ASSERT_TRUE(wait_out("received msg is ab\n")) << out();
    EXPECT_EQ(received_lines(), (std::vector<std::string>{"abc", "ab"}));
}

// 3000 bytes at once: one read of at most 1024 bytes per second, each printed exactly as read
// (a full buffer has no terminating zero).
TEST_F(WirepostLink, LongDataIsPrintedInChunksOnePerSecond)
{
    auto server = start_with_server();
    ASSERT_TRUE(server);

    using clock = std::chrono::steady_clock;
    server->command("fill 3000");
    ASSERT_TRUE(wait_until([&] { return received_lines().size() >= 1; }, 5000)) << out();
    auto first = clock::now();
    ASSERT_TRUE(wait_until([&] { return received_lines().size() >= 3; }, 6000)) << out();
    auto third = clock::now();

    std::string expected;
    for (int i = 0; i < 3000; ++i)
        expected += static_cast<char>('a' + i % 26);
    auto lines = received_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 1024u);
    EXPECT_EQ(lines[1].size(), 1024u);
    EXPECT_EQ(lines[2].size(), 952u);
    EXPECT_EQ(lines[0] + lines[1] + lines[2], expected);
    // Lines a second apart, not all at once (with slack for a loaded machine).
    EXPECT_GE(third - first, std::chrono::milliseconds(1200));
}

TEST_F(WirepostLink, ReconnectsAfterTheServerCloses)
{
    auto server = start_with_server();
    ASSERT_TRUE(server);

    server->command("close");
    ASSERT_TRUE(wait_out("connection with the server failed...\n")) << out();
    ASSERT_TRUE(wait_out("connected to the server..\n", 2)) << out();
    EXPECT_EQ(count_of(out(), "connection with the server failed...\n"), 1u) << out();
    // A single failure has no end line.
    EXPECT_EQ(count_of(out(), "times in all"), 0u) << out();
    // The replacement socket is created silently.
    EXPECT_EQ(count_of(out(), "Socket successfully created..\n"), 1u) << out();
    ASSERT_TRUE(wait_until([&] { return server->accepted() == 2; }, 5000)) << server->events();

    RunResult r = call(R"({"msg":"again"})");
    EXPECT_EQ(r.out, expected_reply_json);
    ASSERT_TRUE(wait_until([&] { return server->received().size() >= 7; }, 5000));
    EXPECT_EQ(server->received(), "again\r\n");
}

// The link uses the server of the last uplinker section; earlier ones are only listed.
TEST_F(WirepostLink, UsesTheLastSection)
{
    start_ubusd();
    auto first = TcpServer::start(dir, "first");
    auto second = TcpServer::start(dir, "second");
    ASSERT_TRUE(first && second);
    write_config("config uplinker 'a'\n\toption server '127.0.0.1'\n\toption port '" +
                 std::to_string(first->port()) +
                 "'\n\nconfig uplinker 'b'\n\toption server "
                 "'127.0.0.1'\n\toption port '" +
                 std::to_string(second->port()) + "'\n");
    start_wirepost();
    ASSERT_TRUE(wait_out("connected to the server..\n")) << out();
    ASSERT_TRUE(wait_until([&] { return second->accepted() == 1; }, 5000));
    EXPECT_EQ(first->accepted(), 0u);
}

// No server: one line when the failures start; when a server appears, one line with the number
// of failed attempts (one a second, not a busy loop) just before the connected line.
TEST_F(WirepostLink, NoServerListening)
{
    start_ubusd();
    const int port = reserve_port();
    write_server_config(port);
    const auto start = std::chrono::steady_clock::now();
    start_wirepost();
    expect_never_connects(nullptr);

    auto server = TcpServer::start(dir, "server", port);
    ASSERT_TRUE(server) << "no server on port " << port;
    ASSERT_TRUE(wait_out("connected to the server..\n")) << out();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    const std::string text = out();
    const std::string prefix = "connection with the server failed... (";
    const size_t at = text.find(prefix);
    ASSERT_NE(at, std::string::npos) << text;
    unsigned long long failures = 0;
    char rest[32] = {};
    ASSERT_EQ(sscanf(text.c_str() + at + prefix.size(), "%llu%31[^\n]", &failures, rest), 2)
        << text;
    EXPECT_STREQ(rest, " times in all)");
    EXPECT_GE(failures, 2u);
    EXPECT_LE(failures, static_cast<unsigned long long>(seconds) + 1) << text;
    EXPECT_EQ(text.find("connected to the server..\n"), text.find('\n', at) + 1) << text;
    EXPECT_EQ(count_of(text, failed_line), 1u) << text;
}

// A host name is not resolved: it converts to 255.255.255.255, which never connects.
TEST_F(WirepostLink, HostNameInsteadOfAddressNeverConnects)
{
    start_ubusd();
    auto server = TcpServer::start(dir, "server");
    ASSERT_TRUE(server);
    write_server_config(server->port(), "localhost");
    start_wirepost();
    expect_never_connects(server.get());
}

// No uplinker section: no crash, the failure line once.
TEST_F(WirepostLink, NoServerConfigured)
{
    start_ubusd();
    write_config("config other 'x'\n\toption port '5000'\n");
    start_wirepost();
    expect_never_connects(nullptr);
}

// A section without a usable server (too long) counts as no server.
TEST_F(WirepostLink, SectionWithoutServer)
{
    start_ubusd();
    auto server = TcpServer::start(dir, "server");
    ASSERT_TRUE(server);
    write_server_config(server->port(), std::string(129, '1'));
    start_wirepost();
    expect_never_connects(server.get());
}

// A second daemon cannot register the same object: it says so and runs on without it, its link
// connecting as usual; the first keeps serving the calls.
TEST_F(WirepostLink, SecondInstanceFailsToRegisterAndRunsOn)
{
    auto server = start_with_server();
    ASSERT_TRUE(server);

    const std::string second_out = dir.file("second.out");
    Child second(ChildSpec{{WIREPOST_BIN, "-p", dir.path()}, ubus_env(), second_out, ""});
    auto second_has = [&](const std::string &needle) {
        return wait_until([&] { return read_file(second_out).find(needle) != std::string::npos; },
                          8000);
    };
    EXPECT_TRUE(second_has("Fail to register an object to ubus.\n")) << read_file(second_out);
    EXPECT_TRUE(second_has("connected to the server..\n")) << read_file(second_out);
    EXPECT_EQ(count_of(read_file(second_out), "Add 'wirepost-obj'"), 0u);

    RunResult r = call(R"({"msg":"first"})");
    EXPECT_EQ(r.out, expected_reply_json) << r.err;
    EXPECT_TRUE(wait_out("MSG='first'")) << out();
    int status = second.stop(SIGTERM);
    EXPECT_EQ(status, 0);
}

// ubusd goes away and comes back: one line on stderr, then the object is registered again.
TEST_F(WirepostLink, ReregistersAfterUbusdRestarts)
{
    auto server = start_with_server();
    ASSERT_TRUE(server);

    stop_ubusd();
    ASSERT_TRUE(wait_until([&] { return !err().empty(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(count_of(err(), "\n"), 1u) << err();

    start_ubusd();
    ASSERT_TRUE(wait_out("Add 'wirepost-obj' to ubus @", 2)) << out();
    RunResult r = call(R"({"msg":"back"})");
    EXPECT_EQ(r.out, expected_reply_json) << r.err;
    ASSERT_TRUE(wait_until([&] { return server->received().size() >= 6; }, 5000));
    EXPECT_EQ(server->received(), "back\r\n");
    // The loss and, next to it, the recovery: one line each.
    EXPECT_EQ(err(), "Connection to ubus lost; reconnecting every second\n"
                     "Connection to ubus made again\n");
}

} // namespace
} // namespace wptest
