// Alerts held back from one recipient by the rate limit, and the digest SMS
// that replaces them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

struct HeldAlert {
    int64_t wall_ms = 0; // when alarmcast received the event
    std::string point;   // "ioa 100", "PLC-1/Temperature"
    std::string status;  // status text, "value 2", "85 High"
};

// Counts every held alert and keeps the most recent ones for the digest.
class HeldAlerts
{
  public:
    // Keeps at most `recent_kept` alerts in full (at least one).
    explicit HeldAlerts(std::size_t recent_kept);

    // Point and status are cut to kLabelBytes on a character boundary.
    void add(int64_t wall_ms, std::string_view point, std::string_view status);
    void clear();

    bool empty() const { return count_ == 0; }
    uint64_t count() const { return count_; }
    int64_t first_ms() const { return first_ms_; }
    int64_t last_ms() const { return last_ms_; }
    // Newest last.
    const std::deque<HeldAlert> &recent() const { return recent_; }

    static constexpr std::size_t kLabelBytes = 64;

  private:
    std::size_t recent_kept_;
    uint64_t count_ = 0;
    int64_t first_ms_ = 0;
    int64_t last_ms_ = 0;
    std::deque<HeldAlert> recent_;
};

// The digest text for `held` (not empty), fitted into `parts` SMS parts:
//   Digest: 37 alerts 14:05:09-14:09:58: 14:09:58 ioa 100 Breaker
//   Q1 closed; 14:09:57 PLC-1/Temperature 85 High; and 35 more.
// The most recent alerts come first, as many as fit; "and N more" counts the
// rest, so the held count is always stated. Times are local time; a span
// across midnight carries the dates.
std::string format_digest(const HeldAlerts &held, unsigned parts);
