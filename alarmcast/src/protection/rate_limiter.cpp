#include "protection/rate_limiter.h"

SendWindow::SendWindow(unsigned limit, int64_t window_ms)
    : window_ms_(window_ms), sent_(limit > 0 ? limit : 1)
{
}

void SendWindow::expire(int64_t now)
{
    while (count_ > 0 && sent_[head_] + window_ms_ <= now) {
        head_ = (head_ + 1) % sent_.size();
        --count_;
    }
}

bool SendWindow::allows(int64_t now)
{
    expire(now);
    return count_ < sent_.size();
}

void SendWindow::record(int64_t now)
{
    expire(now);
    if (count_ == sent_.size()) {
        // Sent past the limit (a final digest at shutdown): the oldest entry
        // gives way, the window stays full.
        head_ = (head_ + 1) % sent_.size();
        --count_;
    }
    sent_[(head_ + count_) % sent_.size()] = now;
    ++count_;
}

int64_t SendWindow::next_free(int64_t now)
{
    if (allows(now))
        return now;
    return sent_[head_] + window_ms_;
}

bool SendWindow::idle(int64_t now)
{
    expire(now);
    return count_ == 0;
}
