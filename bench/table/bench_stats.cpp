/*
 * Supplies a monotonic microsecond clock and prints one summary line per sample set: the samples
 * are sorted by value, the median and 99th percentile are read by index, and the count divided by
 * the total seconds gives the rate.
 */
#include "bench_stats.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

int64_t now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void print_summary(const char *label, std::vector<int64_t> samples_us, double total_s)
{
    if (samples_us.empty()) {
        printf("%s n=0\n", label);
        return;
    }
    std::sort(samples_us.begin(), samples_us.end());
    const size_t n = samples_us.size();
    const int64_t median = samples_us[n / 2];
    // With n=10 the median is element 5 and p99 is min(9, 990/100=9) = element 9; with n=1 both
    // are element 0.
    const int64_t p99 = samples_us[std::min(n - 1, (n * 99) / 100)];
    printf("%s n=%zu median_us=%lld p99_us=%lld per_s=%.0f\n", label, n,
           static_cast<long long>(median), static_cast<long long>(p99),
           total_s > 0 ? n / total_s : 0.0);
    fflush(stdout);
}
