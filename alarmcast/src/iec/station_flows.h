// What the IEC subscriber has seen of each station's message flow: the
// publisher numbers every message of a station ("seq", from 1 per run of
// the publisher), so a step of more than one is a gap (messages lost between
// publisher and subscriber) and a step back a restart of the publisher. The
// subscriber thread notes every numbered message; the status method reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// How one sequence number follows the one before it.
enum class SeqStep {
    first,   // the first of the station since the start
    next,    // one more than the last
    gap,     // more than one more: `missed` messages never arrived
    restart, // not more than the last: the publisher started again
    count
};

// Decides the step from `last` to `seq` (last 0: none seen yet). `missed` is
// the messages lost: after a gap, and after a restart whose first messages
// did not arrive (a restart that begins with 1 loses none).
SeqStep classify_seq(int64_t last, int64_t seq, int64_t &missed);

struct StationFlow {
    std::string station;
    uint64_t messages = 0; // numbered messages received
    int64_t last_seq = 0;
    uint64_t gaps = 0;     // steps of more than one (and restarts that lost messages)
    uint64_t missed = 0;   // messages those gaps lost
    uint64_t restarts = 0; // steps back: the publisher started again
    // The station's link as the publisher last reported it: "up", "down", or
    // "" before any report; `link_reason` of a "down"; `link_wall_ms` when.
    std::string link;
    std::string link_reason;
    int64_t link_wall_ms = 0;
};

class StationFlows
{
  public:
    StationFlows() = default;
    StationFlows(const StationFlows &) = delete;
    StationFlows &operator=(const StationFlows &) = delete;

    // Notes message number `seq` of `station`; returns its step.
    SeqStep note_seq(const char *station, int64_t seq);
    // Notes a link report of `station` ("up", "down").
    void note_link(const char *station, const char *link, const char *reason, int64_t wall_ms);

    // Every station, by name.
    std::vector<StationFlow> snapshot() const;
    // Stations not tracked because kMaxStations were already.
    uint64_t untracked() const;

    // A router watches a few stations; a publisher that names thousands does
    // not make this table grow without bound.
    static constexpr std::size_t kMaxStations = 256;
    // Longest station name kept (iecwatch's names have at most 63 characters).
    static constexpr std::size_t kMaxName = 63;

  private:
    StationFlow *find_or_add(const char *station);

    mutable std::mutex mutex_;
    std::map<std::string, StationFlow> stations_;
    uint64_t untracked_ = 0;
};
