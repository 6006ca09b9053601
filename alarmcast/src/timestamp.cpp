/*
 * Reads the wall clock through gettimeofday as epoch milliseconds, and the monotonic clock
 * separately for spans that must not jump when the wall clock is set. format_timestamp renders
 * local time from now_ms() and leaves an empty string if localtime_r or strftime fails.
 * duration_text renders a millisecond span in whole minutes or whole seconds.
 */
#include "timestamp.h"

#include "daemonkit/console.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

int64_t now_ms()
{
    struct timeval tv {
    };
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + static_cast<int64_t>(tv.tv_usec) / 1000;
}

void format_timestamp(char (&text)[kTimestampSize])
{
    const time_t seconds = static_cast<time_t>(now_ms() / 1000);
    struct tm local {
    };
    if (!localtime_r(&seconds, &local)) {
        text[0] = '\0';
        return;
    }
    if (strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        text[0] = '\0';
}

int64_t monotonic_ms()
{
    struct timespec now {
    };
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string duration_text(int64_t ms)
{
    const int64_t seconds = ms / 1000;
    // Minutes from 60 seconds on, seconds below that, both rounded down: 125000 ms gives 125 s and
    // a count of 2 minutes, and 59999 ms gives a count of 59 seconds.
    const int64_t count = seconds >= 60 ? seconds / 60 : seconds;
    char text[40];
    snprintf(text, sizeof text, "%" PRId64 " %s%s", count, seconds >= 60 ? "minute" : "second",
             daemonkit::plural(static_cast<unsigned long long>(count)));
    return text;
}
