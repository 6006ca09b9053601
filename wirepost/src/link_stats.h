// Counters of wirepost's link and forwarding, reported by the ubus method
// `wirepost` / `status` (status_object.h). The TcpLink owns them: its thread
// counts connects and disconnects, its writer (the forwarding method on the
// main thread) the lines.
#pragma once

#include <cstdint>
#include <mutex>

enum class LinkCounter {
    connects,             // connections made to the server
    disconnects,          // connections that ended
    messages_forwarded,   // messages written whole, with their CR LF
    bytes_written,        // bytes that reached the socket
    dropped_disconnected, // messages not written because the link was down
    write_failures,       // messages cut short or not written by a failed write
    count
};

// Key of each counter in the status reply.
extern const char *const link_counter_names[static_cast<int>(LinkCounter::count)];

// 64-bit counters under one small lock (the 32-bit MIPS target has no 64-bit
// atomic instructions).
class LinkStats
{
  public:
    LinkStats() = default;
    LinkStats(const LinkStats &) = delete;
    LinkStats &operator=(const LinkStats &) = delete;

    void add(LinkCounter counter, uint64_t amount = 1)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        values_[static_cast<int>(counter)] += amount;
    }
    uint64_t get(LinkCounter counter) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_[static_cast<int>(counter)];
    }

  private:
    mutable std::mutex mutex_;
    uint64_t values_[static_cast<int>(LinkCounter::count)] = {};
};
