// The decision of one iec_link rule: per station, whether its link is up,
// down but still inside the delay, or reported lost. A reconnect inside the
// delay sends nothing; a link down for the whole delay is one "lost" SMS,
// and its return after that one "restored" SMS. Times are monotonic
// milliseconds; the caller asks take_due() whenever next_due_in() says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class LinkTracker
{
  public:
    explicit LinkTracker(int64_t delay_ms) : delay_ms_(delay_ms) {}

    // What the caller is to send.
    struct Alert {
        std::string station;
        std::string reason;  // of the lost link, as the publisher gave it
        int64_t down_ms = 0; // how long the link has been (or was) down
    };

    // The station's link went down at `now`. A second "down" while it is down
    // changes nothing: the delay runs from the first.
    void down(const std::string &station, const char *reason, int64_t now);
    // The station's link is up at `now`; true (with `restored` filled) when
    // its loss was reported and the return is to be.
    bool up(const std::string &station, int64_t now, Alert &restored);
    // The stations whose delay has run out by `now`: each reported lost once.
    std::vector<Alert> take_due(int64_t now);
    // Milliseconds until take_due() has something; -1: nothing pending.
    int64_t next_due_in(int64_t now) const;

    // Stations in a down state at most; a down of a further one is counted
    // and not followed (a publisher naming thousands must not grow this).
    static constexpr std::size_t kMaxStations = 256;
    uint64_t untracked() const { return untracked_; }

  private:
    struct Down {
        int64_t since = 0;
        std::string reason;
        bool reported = false; // the lost SMS was sent
    };

    const int64_t delay_ms_;
    std::map<std::string, Down> down_; // stations whose link is down
    uint64_t untracked_ = 0;
};
