// Whether a publisher is connected to the IEC subscriber, and since when.
// The subscriber thread tells it what ZeroMQ's socket monitor reports and
// asks it, whenever it wakes, whether something is worth one line: no
// publisher within the grace time of the start, a publisher gone for the
// grace time (each once, however often ZeroMQ retries), and the publisher
// back after either. The status method reads it on the main thread.
#pragma once

#include <cstdint>
#include <mutex>

class PublisherPresence
{
  public:
    // `grace_ms`: how long no publisher may be connected before it is
    // reported (a minute in service). Times: `mono` monotonic, `wall` the
    // wall clock, both in milliseconds.
    PublisherPresence(int64_t grace_ms, int64_t start_mono, int64_t start_wall);
    PublisherPresence(const PublisherPresence &) = delete;
    PublisherPresence &operator=(const PublisherPresence &) = delete;

    enum class Notice {
        none,
        never_came, // nobody has connected within the grace time of the start
        gone,       // the publisher has been gone for the grace time
        back,       // connected again after one of the two above
    };
    struct Change {
        Notice notice = Notice::none;
        int64_t absent_ms = 0; // how long nobody was connected
    };

    // A publisher connected (handshake done) or the connection ended.
    Change connected(int64_t mono, int64_t wall);
    void disconnected(int64_t mono, int64_t wall);
    // never_came or gone once the grace time has run out; else none.
    Change check(int64_t mono);
    // Milliseconds until check() may have something to say; -1: nothing due.
    int64_t next_check_in(int64_t mono) const;

    struct Snapshot {
        bool connected = false;
        int64_t since_wall = 0; // the last connect or disconnect; the start before either
        uint64_t connects = 0;
        uint64_t disconnects = 0;
    };
    // Any thread.
    Snapshot snapshot() const;

  private:
    const int64_t grace_ms_;
    mutable std::mutex mutex_;
    Snapshot state_;
    int64_t absent_since_ = 0; // monotonic
    bool reported_ = false;    // the absence has been reported
};
