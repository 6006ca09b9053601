// The uplink's outbox: alert payloads waiting for the broker's
// acknowledgement, oldest first. Bounded: when it is full, the NEW alert is
// dropped and the waiting ones are kept, as the intake queue does (the first
// alerts of an incident name its cause); every drop is counted. One line on
// standard error when dropping starts, one when an alert is taken again (or
// at the stop) with the count. Not thread-safe: the uplink locks around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct OutboxEntry {
    std::string payload;
    int mid = 0;            // message id while a PUBLISH waits for its PUBACK; 0 when not sent
    int64_t sent_ms = 0;    // monotonic time of that PUBLISH
    bool persisted = false; // in the outbox file
};

class Outbox
{
  public:
    explicit Outbox(std::size_t limit) : limit_(limit) {}

    // Queues a payload; false when the outbox is full (dropped, counted).
    bool push(std::string payload, bool persisted = false);

    // The oldest entry that has not been sent on this connection, or null.
    OutboxEntry *next_unsent();
    // Copies of up to `count` entries not yet sent on this connection,
    // oldest first (the uplink publishes them without holding its lock).
    std::vector<std::string> peek_unsent(std::size_t count) const;
    // Marks the oldest entry not yet sent as sent, with `mid`.
    void mark_next_sent(int mid, int64_t now_ms);
    // Entries sent and not yet acknowledged.
    std::size_t in_flight() const { return in_flight_; }
    void mark_sent(OutboxEntry &entry, int mid, int64_t now_ms);
    enum class Ack { unknown, removed, removed_persisted };
    // The PUBACK of `mid`: removes its entry (and says whether it was in the
    // outbox file); unknown for an id of no waiting entry (a repeat, or an id
    // of an earlier connection).
    Ack acknowledge(int mid);
    // The connection is gone: every entry is to be sent again.
    void connection_lost();
    // Monotonic time of the oldest PUBLISH still waiting; INT64_MAX if none.
    int64_t oldest_sent_ms() const;

    // Entries not yet in the outbox file; marks them as persisted.
    std::vector<std::string> take_unpersisted();
    std::vector<std::string> payloads() const;
    void mark_all_persisted();

    // Prints the end-of-dropping line if dropping is going on.
    void report_drop_end();

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    std::size_t high_water() const { return high_water_; }
    std::size_t limit() const { return limit_; }
    uint64_t dropped() const { return dropped_; }

  private:
    const std::size_t limit_;
    std::deque<OutboxEntry> entries_;
    std::size_t in_flight_ = 0;
    std::size_t high_water_ = 0;
    uint64_t dropped_ = 0;
    uint64_t dropping_ = 0; // drops since dropping started; 0 while not dropping
};
