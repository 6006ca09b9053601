// ubusd's send queue on its own: bytes come out in order across block
// boundaries and partial writes, a descriptor always starts a write at its
// frame, the memory it reports is what it holds, and a drained queue holds
// nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>

#include "ubusd_txq.h"

using ubusd::BlockPool;
using ubusd::TxQueue;

namespace
{

struct Sent {
    std::vector<unsigned char> bytes;
    std::vector<std::pair<size_t, int>> fds; // stream offset of the write, fd
};

// Drains q in writes of at most `chunk` bytes, as a socket taking that much
// at a time would.
void drain(TxQueue &q, size_t chunk, Sent &out)
{
    while (!q.empty()) {
        struct iovec iov[8];
        int fd;
        size_t n = q.gather(iov, 8, &fd);
        ASSERT_GT(n, 0u);
        size_t took = 0;
        for (size_t i = 0; i < n && took < chunk; i++) {
            size_t len = std::min(iov[i].iov_len, chunk - took);
            auto *p = static_cast<unsigned char *>(iov[i].iov_base);
            out.bytes.insert(out.bytes.end(), p, p + len);
            took += len;
        }
        if (fd >= 0)
            out.fds.emplace_back(out.bytes.size() - took, fcntl(fd, F_GETFD) >= 0 ? fd : -1);
        q.consume(took);
    }
}

TEST(TxQueue, BytesAndDescriptorsComeOutInOrder)
{
    struct Case {
        const char *what;
        std::vector<size_t> frames; // body sizes; every third frame carries an fd
        size_t chunk;               // bytes taken per write
    } cases[] = {
        {"small frames, whole writes", {4, 12, 20, 4, 100}, 1 << 20},
        {"small frames, one byte at a time", {4, 12, 20, 4}, 1},
        {"frames across the first block's end", {40000, 40000, 40000}, 5000},
        {"one frame larger than a block", {1 << 20, 16}, 70000},
        {"a growing backlog", std::vector<size_t>(300, 30000), 1 << 18},
    };
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        BlockPool pool;
        TxQueue q(pool);
        std::vector<unsigned char> expect;
        std::vector<size_t> fd_at;
        std::vector<int> fds;
        for (size_t i = 0; i < c.frames.size(); i++) {
            unsigned char head[8];
            for (auto &b : head)
                b = static_cast<unsigned char>(rng());
            std::vector<unsigned char> body(c.frames[i]);
            for (auto &b : body)
                b = static_cast<unsigned char>(rng());
            int fd = -1;
            if (i % 3 == 2) {
                fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                fd_at.push_back(expect.size());
                fds.push_back(fd);
            }
            size_t predicted = q.footprint_after(sizeof(head) + body.size());
            ASSERT_TRUE(q.push(head, sizeof(head), body.data(), body.size(), fd)) << c.what;
            EXPECT_EQ(q.footprint(), predicted) << c.what << " frame " << i;
            expect.insert(expect.end(), head, head + sizeof(head));
            expect.insert(expect.end(), body.begin(), body.end());
        }
        EXPECT_EQ(q.pending(), expect.size()) << c.what;
        Sent sent;
        drain(q, c.chunk, sent);
        EXPECT_TRUE(sent.bytes == expect) << c.what;
        ASSERT_EQ(sent.fds.size(), fd_at.size()) << c.what;
        for (size_t i = 0; i < fd_at.size(); i++) {
            EXPECT_EQ(sent.fds[i].first, fd_at[i]) << c.what;
            EXPECT_EQ(sent.fds[i].second, fds[i]) << c.what << ": open while being sent";
            EXPECT_EQ(fcntl(fds[i], F_GETFD), -1) << c.what << ": closed once sent";
        }
        EXPECT_EQ(q.footprint(), 0u) << c.what << ": a drained queue holds no block";
    }
}

TEST(TxQueue, UnsentDescriptorsAreClosedWithTheQueue)
{
    BlockPool pool;
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        TxQueue q(pool);
        unsigned char frame[12] = {};
        ASSERT_TRUE(q.push(frame, 8, frame + 8, 4, fd));
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

} // namespace
