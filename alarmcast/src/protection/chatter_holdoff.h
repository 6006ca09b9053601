// Chattering hold-off: an alert for the same point with the same value as
// the last one that went out for that point, within the hold-off time, is
// suppressed. A change of value always goes out. Times are monotonic ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class ChatterHoldoff
{
  public:
    // Remembers at most `capacity` points; past that, the point that went
    // out longest ago is forgotten (its next alert then goes out).
    ChatterHoldoff(int64_t holdoff_ms, std::size_t capacity);

    // True when the alert goes out (and becomes the point's last one); false
    // when it is suppressed. `point` names the rule and the point.
    bool admit(std::string_view point, std::string_view value, int64_t now);

    std::size_t size() const { return points_.size(); }

  private:
    struct LastSent {
        std::string value;
        int64_t at = 0;
    };
    void make_room(int64_t now);

    int64_t holdoff_ms_;
    std::size_t capacity_;
    std::unordered_map<std::string, LastSent> points_;
};
