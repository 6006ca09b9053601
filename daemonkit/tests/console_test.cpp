// Console output never blocks: lines a stalled reader cannot take are
// dropped, counted and reported once output flows again.
#include "daemonkit/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

using daemonkit::console_dropped_lines;
using daemonkit::console_print;
using daemonkit::console_redirect_for_test;
using daemonkit::console_write;
using daemonkit::console_write_pieces;
using daemonkit::Stream;

namespace
{

// A pipe whose write end is non-blocking, as console_make_nonblocking makes
// the daemon's output, with a small buffer that the test fills.
class StalledReader : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0);
        fcntl(fds_[1], F_SETFL, fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
        fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
        console_redirect_for_test(Stream::out, fds_[1]);
    }
    void TearDown() override
    {
        console_redirect_for_test(Stream::out, -1);
        close(fds_[0]);
        close(fds_[1]);
    }

    // Fills the pipe up to the last byte.
    void fill()
    {
        const std::string block(4096, 'f');
        while (write(fds_[1], block.data(), block.size()) > 0) {
        }
        while (write(fds_[1], "f", 1) > 0) {
        }
    }

    // Everything the pipe holds now.
    std::string drain()
    {
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = read(fds_[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

    int fds_[2] = {-1, -1};
};

TEST_F(StalledReader, LinesAreDroppedWithoutWaitingAndReportedOnceOutputFlows)
{
    fill();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        console_print(Stream::out, "alert %d\n", i);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(console_dropped_lines(Stream::out), 1000u);

    drain();
    console_write(Stream::out, "next line\n");
    console_write(Stream::out, "and one more\n");
    EXPECT_EQ(drain(), "[1000 lines of output dropped: the reader was not reading]\n"
                       "next line\nand one more\n");
    // The count is kept for the status; the notice is not repeated.
    EXPECT_EQ(console_dropped_lines(Stream::out), 1000u);
}

TEST_F(StalledReader, LineCutByAFullPipeIsEndedBeforeTheNotice)
{
    fill();
    // Room for two pages only: a line longer than that goes out in part.
    char buffer[8192];
    ASSERT_EQ(read(fds_[0], buffer, sizeof buffer), static_cast<ssize_t>(sizeof buffer));
    const std::string longer(20000, 'x');
    const char *const pieces[] = {longer.c_str(), "\n"};
    console_write_pieces(Stream::out, pieces, 2);
    EXPECT_EQ(console_dropped_lines(Stream::out), 1u);
    const std::string held = drain();
    ASSERT_EQ(held.back(), 'x');
    console_write(Stream::out, "after\n");
    EXPECT_EQ(drain(), "\n[1 line of output dropped: the reader was not reading]\nafter\n");
}

TEST_F(StalledReader, LongLinesAreWrittenWhole)
{
    const std::string text(10000, 'y');
    console_print(Stream::out, "%s|%d\n", text.c_str(), 7);
    EXPECT_EQ(drain(), text + "|7\n");
    EXPECT_EQ(console_dropped_lines(Stream::out), 0u);
}

TEST_F(StalledReader, ClosedReaderCountsLinesAsDropped)
{
    close(fds_[0]);
    fds_[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);
    console_write(Stream::out, "nobody reads this\n");
    EXPECT_EQ(console_dropped_lines(Stream::out), 1u);
}

// With the message log off, the empty lines that the daemons' habit of
// leading and trailing line feeds makes are left out, across prints.
TEST_F(StalledReader, WithoutTheMessageLogNoLineIsEmpty)
{
    daemonkit::console_set_message_log(false);
    console_write(Stream::out, "\nOutgoing path is /spool\n");
    console_write(Stream::out, "\n SMS file is created \n");
    const char *const pieces[] = {"\n\n", "", "ioa 100\n\n", "type_id M_SP_NA_1"};
    console_write_pieces(Stream::out, pieces, 4);
    console_write(Stream::out, "\n");
    console_write(Stream::out, "\n\n");
    console_print(Stream::out, "\nStopped: %d\n", 3);
    daemonkit::console_set_message_log(true);
    EXPECT_EQ(drain(), "Outgoing path is /spool\n SMS file is created \nioa 100\ntype_id "
                       "M_SP_NA_1\nStopped: 3\n");
    console_write(Stream::out, "\nkept\n\n");
    EXPECT_EQ(drain(), "\nkept\n\n");
}

} // namespace
