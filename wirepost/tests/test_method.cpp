// The ubus method wirepost_method, called by real ubus clients, with a real TCP server behind.
#include "fixture.h"

namespace wptest
{
namespace
{

class WirepostMethod : public WirepostTest
{
};

void expect_acknowledged(const RunResult &r)
{
    EXPECT_EQ(r.status, 0) << "\n" << r.err;
    EXPECT_EQ(r.out, expected_reply_json);
    EXPECT_EQ(r.err, "");
}

TEST_F(WirepostMethod, HelloWhileConnectedIsForwardedWithCrLf)
{
    auto server = start_with_server();
    ASSERT_TRUE(server);

    expect_acknowledged(call(R"({"msg":"hello"})"));
    ASSERT_TRUE(wait_until([&] { return server->received().size() >= 7; }, 5000));
    EXPECT_EQ(server->received(), "hello\r\n");
    EXPECT_TRUE(wait_out("Receive msg from caller: MSG='hello' \n")) << out();
}

// The reply at the level of the message: one string attribute whose value carries its zero.
TEST_F(WirepostMethod, ReplyThroughLibubus)
{
    auto server = start_with_server();
    ASSERT_TRUE(server);

    RunResult r = call_lib({"msg=via library"});
    EXPECT_EQ(r.status, 0) << "\n" << r.err;
    EXPECT_EQ(r.out, "reply wirepost reply string 28 Request is being proceeded!\nstatus 0\n");
    ASSERT_TRUE(wait_until([&] { return server->received().size() >= 13; }, 5000));
    EXPECT_EQ(server->received(), "via library\r\n");
}

struct MessageCase {
    const char *name;
    std::string json;    // empty: call without an argument
    std::string written; // bytes the server receives for this call
    std::string printed; // what the handler prints for this call
};

// Calls in sequence on one connection. Calls that write nothing are followed by one that does,
// so the exact stream proves nothing was written in between; the printed text shows the
// unterminated "Receive msg from caller: " of calls without a text message.
TEST_F(WirepostMethod, MessageShapesAndLengthLimits)
{
    auto server = start_with_server();
    ASSERT_TRUE(server);

    const std::string prefix = "Receive msg from caller: ";
    auto text_case = [&](const char *name, const std::string &msg, const std::string &written) {
        return MessageCase{name, R"({"msg":")" + msg + R"("})", written,
                           prefix + "MSG='" + msg + "' \n"};
    };
    const MessageCase cases[] = {
        {"no argument", "", "", prefix},
        {"no msg", R"({"other":"x"})", "", prefix},
        {"msg as a number", R"({"msg":5})", "", prefix},
        text_case("empty msg", "", "\r\n"),
        text_case("1021 characters: whole line", std::string(1021, 'a'),
                  std::string(1021, 'a') + "\r\n"),
        // Longer texts are cut so that the line with its CR LF fits in 1024
        // bytes: no line ever loses its end.
        text_case("1022 characters: whole line", std::string(1022, 'b'),
                  std::string(1022, 'b') + "\r\n"),
        text_case("1023 characters: cut", std::string(1023, 'c'), std::string(1022, 'c') + "\r\n"),
        text_case("2000 characters: cut", std::string(2000, 'd'), std::string(1022, 'd') + "\r\n"),
        text_case("after the long ones", "hello", "hello\r\n"),
    };
    const size_t connected_at = out().size();
    std::string written, printed;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_acknowledged(call(c.json));
        written += c.written;
        printed += c.printed;
        EXPECT_TRUE(wait_until([&] { return server->received().size() >= written.size(); }, 5000));
    }
    EXPECT_EQ(server->received(), written);
    EXPECT_EQ(out().substr(connected_at), printed);
}

TEST_F(WirepostMethod, WhileDisconnectedNothingIsWrittenAndTheAnswerIsTheSame)
{
    const int port = start_without_server();
    ASSERT_FALSE(HasFailure());

    expect_acknowledged(call(R"({"msg":"hello"})"));
    EXPECT_TRUE(wait_out("Receive msg from caller: MSG='hello' \n")) << out();

    // The server comes up: the link connects and only later messages reach it.
    auto server = TcpServer::start(dir, "server", port);
    ASSERT_TRUE(server) << "no server on port " << port;
    ASSERT_TRUE(wait_out("connected to the server..\n")) << out();
    expect_acknowledged(call(R"({"msg":"marker"})"));
    ASSERT_TRUE(wait_until([&] { return server->received().size() >= 8; }, 5000));
    EXPECT_EQ(server->received(), "marker\r\n");
}

// `ubus call wirepost status`: the link's state and counters move as messages are forwarded or
// dropped and as the link comes and goes.
TEST_F(WirepostMethod, StatusCountsForwardedAndDroppedMessages)
{
    auto status = [&] {
        return run(dir, {UBUS_BIN, "-s", socket_path(), "call", "wirepost", "status"}, ubus_env())
            .out;
    };
    const int port = start_without_server();
    ASSERT_FALSE(HasFailure());
    expect_acknowledged(call(R"({"msg":"lost"})"));
    EXPECT_EQ(status(), "{\n\t\"link\": \"disconnected\",\n\t\"connects\": 0,\n\t"
                        "\"disconnects\": 0,\n\t\"messages_forwarded\": 0,\n\t"
                        "\"bytes_written\": 0,\n\t\"dropped_disconnected\": 1,\n\t"
                        "\"write_failures\": 0\n}\n");

    auto server = TcpServer::start(dir, "server", port);
    ASSERT_TRUE(server) << "no server on port " << port;
    ASSERT_TRUE(wait_out("connected to the server..\n")) << out();
    expect_acknowledged(call(R"({"msg":"hello"})"));
    ASSERT_TRUE(wait_until([&] { return server->received().size() >= 7; }, 5000));
    const std::string connected = status();
    EXPECT_NE(connected.find("\"link\": \"connected\""), std::string::npos) << connected;
    EXPECT_NE(connected.find("\"connects\": 1,"), std::string::npos) << connected;
    EXPECT_NE(connected.find("\"messages_forwarded\": 1,"), std::string::npos) << connected;
    EXPECT_NE(connected.find("\"bytes_written\": 7,"), std::string::npos) << connected;

    server.reset(); // the server goes away
    ASSERT_TRUE(
        wait_until([&] { return status().find("\"disconnects\": 1,") != std::string::npos; }, 8000))
        << status();
}

} // namespace
} // namespace wptest
