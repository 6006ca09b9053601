// The forwarded line and its write: every line ends with CR LF, and a server
// that does not read holds the event loop no longer than the write limit.
#include "forward_method.h"
#include "tcp_link.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace
{

struct LineCase {
    std::size_t text_length;
    std::size_t kept; // characters of the text in the line
};

class ForwardLine : public testing::TestWithParam<LineCase>
{
};

TEST_P(ForwardLine, EndsWithCrLfAndFitsIn1024Bytes)
{
    const LineCase &c = GetParam();
    const std::string text(c.text_length, 't');
    char line[kForwardTextMax + 3];
    const std::size_t length = format_forward_line(text.c_str(), line);
    EXPECT_EQ(std::string(line, length), std::string(c.kept, 't') + "\r\n");
    EXPECT_LE(length, 1024u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ForwardLine,
                         testing::Values(LineCase{0, 0}, LineCase{5, 5}, LineCase{1021, 1021},
                                         LineCase{1022, 1022}, LineCase{1023, 1022},
                                         LineCase{5000, 1022}));

// A connected pair whose far end the test reads, or leaves unread.
class StalledServer : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
        const int small = 4096;
        setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        fcntl(fds_[1], F_SETFL, O_NONBLOCK);
        link_.adopt_connected(fds_[0]);
    }
    void TearDown() override
    {
        close(fds_[0]);
        close(fds_[1]);
    }

    std::string received()
    {
        std::string text;
        char buffer[65536];
        for (ssize_t n; (n = read(fds_[1], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    int fds_[2] = {-1, -1};
    TcpLink link_{nullptr, 0};
};

TEST_F(StalledServer, WriteWaitsNoLongerThanItsLimitAndTheNextLineStartsAfresh)
{
    using Clock = std::chrono::steady_clock;
    const std::string line = std::string(1022, 'a') + "\r\n";
    TcpLink::Send result = TcpLink::Send::sent;
    int sent = 0;
    const auto start = Clock::now();
    while (result == TcpLink::Send::sent && sent < 10000) {
        result = link_.send_line(line.data(), line.size());
        sent += result == TcpLink::Send::sent;
    }
    const auto took = Clock::now() - start;
    ASSERT_EQ(result, TcpLink::Send::cut);
    EXPECT_GE(took, std::chrono::milliseconds(kForwardWriteLimitMs - 50));
    EXPECT_LT(took, std::chrono::milliseconds(kForwardWriteLimitMs + 1000));
    EXPECT_EQ(link_.lines_cut(), 1u);

    // The server reads again: what it gets is whole lines, then the start of
    // the cut one ended by CR LF, then the next line.
    std::string text = received();
    ASSERT_EQ(link_.send_line("next\r\n", 6), TcpLink::Send::sent);
    text += received();
    ASSERT_GE(text.size(), static_cast<std::size_t>(sent) * line.size() + 6);
    EXPECT_EQ(text.substr(0, static_cast<std::size_t>(sent) * line.size()), [&] {
        std::string whole;
        for (int i = 0; i < sent; ++i)
            whole += line;
        return whole;
    }());
    EXPECT_EQ(text.substr(text.size() - 8), "\r\nnext\r\n");
}

TEST(TcpLinkWrite, NothingIsWrittenWhileDown)
{
    TcpLink link(nullptr, 0);
    EXPECT_EQ(link.socket(), -1);
    EXPECT_EQ(link.send_line("x\r\n", 3), TcpLink::Send::not_connected);
    EXPECT_EQ(link.lines_cut(), 0u);
}

} // namespace
