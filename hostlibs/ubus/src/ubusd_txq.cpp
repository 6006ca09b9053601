// ubusd send queue.
#include "ubusd_txq.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace ubusd
{

BlockPool::~BlockPool()
{
    for (unsigned char *b : free_)
        munmap(b, kBlock);
}

unsigned char *BlockPool::take()
{
    if (!free_.empty()) {
        unsigned char *b = free_.back();
        free_.pop_back();
        return b;
    }
    void *b = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return b == MAP_FAILED ? nullptr : static_cast<unsigned char *>(b);
}

void BlockPool::give(unsigned char *block)
{
    if (free_.size() < kKeep)
        free_.push_back(block);
    else
        munmap(block, kBlock);
}

TxQueue::~TxQueue()
{
    for (unsigned char *b : blocks_)
        pool_.give(b);
    for (auto &entry : fds_)
        close(entry.second);
}

size_t TxQueue::footprint_after(size_t extra) const
{
    size_t room = blocks_.empty() ? 0 : kBlock - tail_;
    size_t more = extra > room ? (extra - room + kBlock - 1) / kBlock : 0;
    return (blocks_.size() + more) * kBlock;
}

bool TxQueue::push(const void *head, size_t head_len, const void *body, size_t body_len, int fd)
{
    const size_t old_blocks = blocks_.size();
    const size_t old_tail = tail_;
    const uint64_t start = write_pos_;
    bool ok = true;
    for (auto [src, len] : {std::pair{head, head_len}, std::pair{body, body_len}}) {
        auto *p = static_cast<const unsigned char *>(src);
        while (ok && len > 0) {
            if (blocks_.empty() || tail_ == kBlock) {
                unsigned char *b = pool_.take();
                ok = b != nullptr;
                if (!ok)
                    break;
                blocks_.push_back(b);
                tail_ = 0;
            }
            size_t step = std::min(len, kBlock - tail_);
            memcpy(blocks_.back() + tail_, p, step);
            tail_ += step;
            p += step;
            len -= step;
            write_pos_ += step;
        }
    }
    if (!ok) { // leave the queue as it was
        while (blocks_.size() > old_blocks) {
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
    if (next != fds_.end() && next->first == read_pos_) {
        *fd = next->second;
        ++next;
    }
    uint64_t stop = next != fds_.end() ? next->first : write_pos_;
    size_t want = static_cast<size_t>(stop - read_pos_);
    size_t count = 0;
    size_t off = head_;
    for (size_t b = 0; b < blocks_.size() && count < max_iov && want > 0; b++) {
        size_t end = b + 1 == blocks_.size() ? tail_ : kBlock;
        size_t len = std::min(end - off, want);
        iov[count++] = {blocks_[b] + off, len};
        want -= len;
        off = 0;
    }
    return count;
}

void TxQueue::consume(size_t n)
{
    if (n == 0)
        return;
    if (!fds_.empty() && fds_.front().first == read_pos_) {
        close(fds_.front().second); // it went out with the first of these bytes
        fds_.pop_front();
    }
    read_pos_ += n;
    while (n > 0) {
        size_t end = blocks_.size() == 1 ? tail_ : kBlock;
        size_t step = std::min(n, end - head_);
        head_ += step;
        n -= step;
        if (head_ == kBlock && blocks_.size() > 1) {
            pool_.give(blocks_.front());
            blocks_.pop_front();
            head_ = 0;
        } else if (step == 0) {
            break; // more than was queued: cannot happen
        }
    }
    if (empty()) // start over at the front of the block that is left
        head_ = tail_ = 0;
}

} // namespace ubusd
