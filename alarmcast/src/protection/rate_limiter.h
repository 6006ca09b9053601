// Sliding-window limit of the SMS sent to one recipient: at most `limit`
// messages within any `window_ms` milliseconds. Times are monotonic
// milliseconds (a wall clock set by NTP after boot would jump windows).
#pragma once

#include <cstdint>
#include <vector>

class SendWindow
{
  public:
    SendWindow(unsigned limit, int64_t window_ms);

    // True when one more message may go out at `now`. A message sent at t
    // stops counting at t + window_ms.
    bool allows(int64_t now);

    // Counts a message sent at `now` (times never go back).
    void record(int64_t now);

    // The earliest time from `now` on at which allows() is true.
    int64_t next_free(int64_t now);

    // True when no sent message counts any more at `now`.
    bool idle(int64_t now);

  private:
    void expire(int64_t now);

    int64_t window_ms_;
    std::vector<int64_t> sent_; // ring of send times, oldest at head_
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};
