// Stalls and stops: a server that does not read, a broker that does not
// answer and a reader of standard output that does not read hold back
// neither the ubus method nor a stop signal.
#include "fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace wptest
{
namespace
{

using Clock = std::chrono::steady_clock;

class WirepostStop : public WirepostTest
{
  protected:
    ~WirepostStop() override
    {
        if (listener_ >= 0)
            close(listener_);
        if (peer_ >= 0)
            close(peer_);
    }

    // A server in this process that accepts and then never reads, with a
    // small receive buffer so that wirepost's writes stall soon.
    int listen_small()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return -1;
        return ntohs(address.sin_port);
    }

    bool accept_peer()
    {
        pollfd wanted{listener_, POLLIN, 0};
        if (poll(&wanted, 1, 8000) != 1)
            return false;
        peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }

    // COUNT calls on one connection, each forwarding a text of
    // `text_length` bytes; with `slow_ms`, up to the first that takes that
    // long.
    std::vector<std::string> caller_argv(int count, std::size_t text_length = 1022,
                                         int slow_ms = 0) const
    {
        return {UBUS_CALLER_BIN,
                "-t",
                "5",
                "-n",
                std::to_string(count),
                "-w",
                std::to_string(slow_ms),
                "wirepost-obj",
                "wirepost_method",
                "msg=" + std::string(text_length, 'x')};
    }

    int listener_ = -1;
    int peer_ = -1;
};

// Each call is answered within the write limit however long the server
// stalls; SIGTERM ends wirepost while a call waits for the server.
TEST_F(WirepostStop, StalledServerHoldsNoCallLongerThanTheWriteLimit)
{
    start_ubusd();
    const int port = listen_small();
    ASSERT_GT(port, 0);
    write_server_config(port);
    start_wirepost();
    ASSERT_TRUE(accept_peer());
    ASSERT_TRUE(wait_out("connected to the server..\n")) << out();

    // Calls fill the connection (the socket buffers hold some MiB) until one
    // waits for the write limit of one second; none may wait for the 5 s
    // time limit of the caller.
    const RunResult r = run(dir, caller_argv(100000, 1022, 500), ubus_env(), 120000);
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0) << r.err;
    ASSERT_NE(r.out.find("\nslow "), std::string::npos);

    Child caller(ChildSpec{caller_argv(20), ubus_env(), dir.file("caller.out"), ""});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    EXPECT_EQ(wirepost->stop(SIGTERM, 5000), 0) << err();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
    wirepost.reset();
}

// procd stops a service with SIGTERM, possibly while it is still starting:
// here the broker holds wirepost in its connection step.
TEST_F(WirepostStop, SigtermDuringStartUpEndsTheDaemon)
{
    start_ubusd();
    write_server_config(reserve_port());
    kill(ubusd->pid(), SIGSTOP);
    wirepost = std::make_unique<Child>(ChildSpec{{WIREPOST_BIN, "-p", dir.path()},
                                                 ubus_env(),
                                                 dir.file("wirepost.out"),
                                                 dir.file("wirepost.err")});
    ASSERT_TRUE(wait_out("\nport ")) << out();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(wirepost->pid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(ubusd->pid(), SIGCONT);
    EXPECT_EQ(wirepost->wait(8000), 0) << out() << err();
    wirepost.reset();
}

// procd's reader of the output stalls: calls are still answered and
// forwarded, and SIGTERM still ends the daemon.
TEST_F(WirepostStop, StalledOutputReaderHoldsBackNoCallAndNoStop)
{
    start_ubusd();
    auto server = TcpServer::start(dir, "server");
    ASSERT_TRUE(server);
    write_server_config(server->port());
    const std::string fifo = dir.file("stdout.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    wirepost = std::make_unique<Child>(
        ChildSpec{{WIREPOST_BIN, "-p", dir.path()}, ubus_env(), fifo, dir.file("wirepost.err")});
    // The output cannot be watched here, and the server's accept says nothing
    // of the ubus objects: the link thread may connect before they are
    // registered. The status object is registered after the forwarding
    // object and reports the link as the forwarding sees it.
    ASSERT_TRUE(wait_until(
        [&] {
            const RunResult status = run(dir, {UBUS_CALLER_BIN, "wirepost", "status"}, ubus_env());
            return status.out.find("reply link string 10 connected\n") != std::string::npos;
        },
        20000));
    // Every call prints its 30000-character text: ten of them are more than
    // the pipe holds.
    const RunResult r = run(dir, caller_argv(10, 30000), ubus_env());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string line = std::string(1022, 'x') + "\r\n";
    EXPECT_TRUE(wait_until([&] { return server->received().size() >= 10 * line.size(); }, 20000));
    const auto start = Clock::now();
    EXPECT_EQ(wirepost->stop(SIGTERM, 5000), 0) << err();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
    wirepost.reset();
    close(reader);
}

} // namespace
} // namespace wptest
