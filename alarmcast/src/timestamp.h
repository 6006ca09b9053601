// Wall-clock helpers shared by both alert paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Milliseconds since the epoch (gettimeofday), in signed 64-bit arithmetic.
int64_t now_ms();

// Monotonic milliseconds (CLOCK_MONOTONIC): for windows and timeouts that
// must not move when the wall clock is set (NTP after boot).
int64_t monotonic_ms();

// Size of the buffer both alert paths format their timestamp into.
constexpr std::size_t kTimestampSize = 80;

// Formats now_ms() / 1000 as local time "%Y-%m-%d %H:%M:%S" into `text`.
// Uses localtime_r, so both threads may call it at once.
void format_timestamp(char (&text)[kTimestampSize]);

// A span of time for a message: "5 minutes", "1 minute", "45 seconds"
// (whole units, rounded down).
std::string duration_text(int64_t ms);
