// ubusd send queues: the bytes waiting to be written to each client.
//
// Frames are packed back to back into blocks mapped straight from the
// kernel: 64 KiB ones at first, larger ones (up to 1 MiB, or the rest of a
// frame that needs more) as the queue grows, so what a queue costs is the
// size of the blocks it holds, whatever the frame sizes. A drained 64 KiB
// block goes back to a small pool shared by all queues, which keeps a few
// (already faulted in) for the next burst; any other drained block is
// unmapped at once. A queue that has sent everything holds no block, so
// thousands of idle clients cost no send memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <sys/uio.h>
#include <utility>
#include <vector>

namespace ubusd
{

struct Block {
    unsigned char *data;
    size_t size;
};

// Mapping and unmapping of blocks for all send queues; owned by the broker.
class BlockPool
{
  public:
    static constexpr size_t kBlock = 64 * 1024;
    static constexpr size_t kKeep = 16; // 1 MiB at most stays mapped

    BlockPool() = default;
    BlockPool(const BlockPool &) = delete;
    BlockPool &operator=(const BlockPool &) = delete;
    ~BlockPool();

    // A block of at least min_size bytes (kBlock or more); data is nullptr
    // when no memory could be mapped.
    Block take(size_t min_size);
    void give(Block block);

  private:
    std::vector<unsigned char *> free_; // kBlock each
};

class TxQueue
{
  public:
    // pool must outlive the queue.
    explicit TxQueue(BlockPool &pool) : pool_(pool) {}
    TxQueue(const TxQueue &) = delete;
    TxQueue &operator=(const TxQueue &) = delete;
    ~TxQueue(); // returns the blocks, closes descriptors not sent

    // Appends a frame made of two pieces; fd (or -1) is owned by the queue
    // from now on and goes out with the frame's first byte. Returns false
    // (and closes fd) when no memory could be mapped.
    bool push(const void *head, size_t head_len, const void *body, size_t body_len, int fd);

    bool empty() const { return read_pos_ == write_pos_; }
    // Bytes not yet written.
    size_t pending() const { return static_cast<size_t>(write_pos_ - read_pos_); }
    // Memory the queue holds now, and would hold after appending len bytes.
    size_t footprint() const { return held_; }
    size_t footprint_after(size_t len) const;

    // The next bytes to write, as at most max_iov pieces. A frame that
    // carries a descriptor always starts a write: the bytes stop before it,
    // or, when it comes first, *fd is its descriptor (else -1).
    size_t gather(struct iovec *iov, size_t max_iov, int *fd) const;
    // n bytes from the front were written (with the descriptor gather gave).
    void consume(size_t n);

  private:
    size_t room() const { return blocks_.empty() ? 0 : blocks_.back().size - tail_; }
    size_t next_block(size_t frame_left) const;
    bool append(const unsigned char *p, size_t len, size_t frame_left);
    void release_front();

    BlockPool &pool_;
    std::deque<Block> blocks_;
    size_t held_ = 0; // sum of the blocks' sizes
    size_t head_ = 0; // read offset in the first block
    size_t tail_ = 0; // write offset in the last block
    // positions count bytes ever queued; fds_ holds each descriptor with the
    // position of its frame's first byte
    uint64_t read_pos_ = 0;
    uint64_t write_pos_ = 0;
    std::deque<std::pair<uint64_t, int>> fds_;
};

} // namespace ubusd
