// Polls per second against one Modbus TCP device, through regwatch's own
// link code (the requests of one poll, retries, connection handling), back
// to back without a poll interval.
//
//   regwatch_poll_rate HOST PORT SECONDS [REQUESTS]
//
// REQUESTS (default 2) read blocks of 2 holding registers each. Prints
// "polls N failed M seconds S polls_per_second R".
#include "modbus_link.h"
#include "read_plan.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOST PORT SECONDS [REQUESTS]\n", argv[0]);
        return 2;
    }
    regwatch::DeviceConfig device;
    device.name = "bench";
    device.host = argv[1];
    device.port = static_cast<uint16_t>(std::atoi(argv[2]));
    device.response_timeout_ms = 1000;
    device.retries = 0;
    const double seconds = std::atof(argv[3]);
    const int requests = argc > 4 ? std::atoi(argv[4]) : 2;

    std::vector<regwatch::ReadRange> ranges;
    for (int i = 0; i < requests; ++i)
        ranges.push_back({regwatch::RegisterKind::holding, static_cast<uint16_t>(10 * i), 2});
    const regwatch::ReadPlan plan = regwatch::plan_reads(ranges);

    const regwatch::StopEvent never;
    regwatch::ModbusLink link(device, never);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    long polls = 0, failed = 0;
    while (Clock::now() < until) {
        const regwatch::PollResult result = link.poll(0, device, plan, device.retries);
        ++polls;
        if (!result.answered)
            ++failed;
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("polls %ld failed %ld seconds %.2f polls_per_second %.1f\n", polls, failed, took,
                static_cast<double>(polls) / took);
    return failed == polls ? 1 : 0;
}
