// Latency samples and their summary line for the benchmark table.
#pragma once

#include <cstdint>
#include <vector>

int64_t now_us();

// Prints "<label> n=N median_us=M p99_us=P per_s=R" (R: samples per second of
// the time they span in total).
void print_summary(const char *label, std::vector<int64_t> samples_us, double total_s);
