// The two clocks of iecwatch: monotonic milliseconds for the link's timers
// (they must not jump with the wall clock, which clock synchronisation or
// NTP may set), and wall-clock milliseconds for what the status and the
// stations are told.
#pragma once

#include <time.h>

#include <cstdint>

namespace iecwatch
{

inline uint64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

inline int64_t wall_clock_ms()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace iecwatch
