// What one poll of one device brought: handed from the device's poll thread
// to the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace regwatch
{

struct BlockResult {
    bool ok = false;
    std::string error;           // the device's exception when not ok
    std::vector<uint16_t> words; // registers, or bits as 0 and 1
};

struct PollResult {
    std::size_t device = 0;
    // The device answered every request, with data or with a Modbus
    // exception. False: it did not answer (time-out, connection, CRC) after
    // all retries; `error` says why.
    bool answered = false;
    std::string error;
    int64_t round_trip_us = 0;       // the whole poll, retries included
    std::vector<BlockResult> blocks; // one per ReadBlock of the device's plan
};

} // namespace regwatch
