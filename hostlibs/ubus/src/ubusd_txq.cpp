// ubusd send queues.
#include "ubusd_txq.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace ubusd
{
namespace
{

// Rounds len up to whole 4096-byte pages, never below kBlock: 70000 gives 73728, while 100 gives
// 65536.
size_t block_size_for(size_t len)
{
    const size_t page = 4096;
    return std::max(BlockPool::kBlock, (len + page - 1) / page * page);
}

} // namespace

BlockPool::~BlockPool()
{
    for (unsigned char *b : free_)
        munmap(b, kBlock);
}

Block BlockPool::take(size_t min_size)
{
    size_t size = block_size_for(min_size);
    // Only kBlock-sized requests are served from the free list; any larger size is always mapped
    // fresh.
    if (size == kBlock && !free_.empty()) {
        unsigned char *b = free_.back();
        free_.pop_back();
        return {b, kBlock};
    }
    void *b = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (b == MAP_FAILED)
        return {nullptr, 0};
    return {static_cast<unsigned char *>(b), size};
}

void BlockPool::give(Block block)
{
    // Keeps at most kKeep standard blocks for reuse; larger blocks, or any beyond that count, are
    // unmapped at once.
    if (block.size == kBlock && free_.size() < kKeep)
        free_.push_back(block.data);
    else
        munmap(block.data, block.size);
}

TxQueue::~TxQueue()
{
    for (const Block &b : blocks_)
        pool_.give(b);
    // Closes descriptors whose frames had not started going out when the queue was destroyed.
    for (auto &entry : fds_)
        close(entry.second);
}

// A queue that grows gets larger blocks (up to 1 MiB): fewer mappings to
// make and undo for a client that falls far behind.
size_t TxQueue::next_block(size_t frame_left) const
{
    const size_t grow_cap = 1024 * 1024;
    // The new block grows with the queue: with 300 KiB held and 10 bytes left, it is 307200 bytes,
    // already page-aligned. The held part is capped at 1 MiB, and frame_left wins when it is
    // larger.
    return block_size_for(std::max(frame_left, std::min(held_, grow_cap)));
}

size_t TxQueue::footprint_after(size_t len) const
{
    // A block is counted only when len exceeds the room left in the last block, sized as append
    // would size it for the remainder.
    return len > room() ? held_ + next_block(len - room()) : held_;
}

// Copies len bytes; frame_left (len included) sizes a block it has to add.
bool TxQueue::append(const unsigned char *p, size_t len, size_t frame_left)
{
    while (len > 0) {
        if (room() == 0) {
            Block b = pool_.take(next_block(frame_left));
            if (!b.data)
                return false;
            blocks_.push_back(b);
            held_ += b.size;
            tail_ = 0;
        }
        size_t step = std::min(len, room());
        memcpy(blocks_.back().data + tail_, p, step);
        tail_ += step;
        p += step;
        len -= step;
        // frame_left counts down, so a block added partway through a frame is sized for what
        // remains of it.
        frame_left -= step;
        write_pos_ += step;
    }
    return true;
}

bool TxQueue::push(const void *head, size_t head_len, const void *body, size_t body_len, int fd)
{
    // Snapshots the queue so a failed mapping can undo a partly appended head or body.
    const size_t old_blocks = blocks_.size();
    const size_t old_tail = tail_;
    const uint64_t start = write_pos_;
    if (!append(static_cast<const unsigned char *>(head), head_len, head_len + body_len) ||
        !append(static_cast<const unsigned char *>(body), body_len, body_len)) {
        // Returns only the blocks this call added. Restoring tail_ then rewinds bytes written into
        // the earlier last block.
        while (blocks_.size() > old_blocks) { // leave the queue as it was
            held_ -= blocks_.back().size;
            pool_.give(blocks_.back());
            blocks_.pop_back();
        }
        tail_ = old_tail;
        write_pos_ = start;
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (fd >= 0)
        fds_.emplace_back(start, fd);
    return true;
}

size_t TxQueue::gather(struct iovec *iov, size_t max_iov, int *fd) const
{
    *fd = -1;
    auto next = fds_.begin();
    // A descriptor at read_pos_ goes out with this write, and the bytes stop at the next
    // descriptor's frame.
    if (next != fds_.end() && next->first == read_pos_) {
        *fd = next->second;
        ++next;
    }
    uint64_t stop = next != fds_.end() ? next->first : write_pos_;
    size_t want = static_cast<size_t>(stop - read_pos_);
    size_t count = 0;
    size_t off = head_;
    // Only the first block is read from head_; later ones start at 0, and the last one ends at
    // tail_.
    for (size_t i = 0; i < blocks_.size() && count < max_iov && want > 0; i++) {
        size_t end = i + 1 == blocks_.size() ? tail_ : blocks_[i].size;
        size_t len = std::min(end - off, want);
        iov[count++] = {blocks_[i].data + off, len};
        want -= len;
        off = 0;
    }
    return count;
}

void TxQueue::release_front()
{
    held_ -= blocks_.front().size;
    pool_.give(blocks_.front());
    blocks_.pop_front();
}

void TxQueue::consume(size_t n)
{
    if (n == 0)
        return;
    // Any nonzero write carried the descriptor waiting at read_pos_, so it is closed now.
    if (!fds_.empty() && fds_.front().first == read_pos_) {
        close(fds_.front().second); // it went out with the first of these bytes
        fds_.pop_front();
    }
    read_pos_ += n;
    while (n > 0) {
        size_t end = blocks_.size() == 1 ? tail_ : blocks_.front().size;
        size_t step = std::min(n, end - head_);
        head_ += step;
        n -= step;
        // The last block is kept even when fully read, so append can keep filling it after tail_.
        if (head_ == blocks_.front().size && blocks_.size() > 1) {
            release_front();
            head_ = 0;
        } else if (step == 0) {
            break; // more than was queued: cannot happen
        }
    }
    if (!empty())
        return;
    // A drained queue holds nothing: an idle client costs no block, and the
    // pool hands one back at its next frame.
    while (!blocks_.empty())
        release_front();
    // Zeroes the offsets so room() is 0 and the next push takes a fresh block from the pool.
    head_ = tail_ = 0;
}

} // namespace ubusd
