// Where the IEC subscriber hands each report of a station's link (topic
// "iec/link"): the link rules in the daemon, a recorder in tests.
#pragma once

#include <cstdint>

struct IecLinkEvent {
    const char *station = nullptr; // the publisher's name of the station
    bool up = false;               // "up"; false: "down"
    const char *reason = nullptr;  // of a "down", when given
};

class IecLinkSink
{
  public:
    // Called on the subscriber thread, in the order the reports arrive;
    // `mono_ms` is when (monotonic clock).
    virtual void link_changed(const IecLinkEvent &event, int64_t mono_ms) = 0;
    // Called whenever the subscriber thread wakes, and at the time the last
    // call asked for: does what is due at `mono_ms`; returns milliseconds
    // until it wants to be called again, -1 for no time.
    virtual int64_t run_due(int64_t mono_ms)
    {
        (void)mono_ms;
        return -1;
    }

  protected:
    ~IecLinkSink() = default;
};
