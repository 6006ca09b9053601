// The bytes of one read request and the check of its answer. regwatch sends
// its requests with libmodbus's raw calls and waits for the answer itself
// (modbus_link.h), so that a stop can end the wait; these two functions are
// the part of the exchange that libmodbus's read calls would otherwise do.
#pragma once

#include "read_plan.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace regwatch
{

// Unit id, function code, start address and count: what
// modbus_send_raw_request takes (it adds the TCP header or the RTU CRC).
constexpr std::size_t kReadRequestSize = 6;

// The function code that reads `kind` (1 to 4).
uint8_t read_function(RegisterKind kind);

void build_read_request(const ReadBlock &block, int unit, uint8_t (&request)[kReadRequestSize]);

// Takes the values out of an answer to `block`'s request to `unit`: `adu`
// is the whole answer as modbus_receive_confirmation gives it, whose first
// `header` bytes end with the unit id and whose last `checksum` bytes are
// the RTU CRC (0 over TCP). Bits become words of 0 and 1.
// Returns 0, or a libmodbus error number: the exception the device answered
// with (EMBXILFUN .. EMBXGTAR; EMBBADEXC for a code Modbus does not define)
// or EMBBADDATA / EMBBADSLAVE for an answer that does not fit the request.
int parse_read_reply(const ReadBlock &block, int unit, std::span<const uint8_t> adu,
                     std::size_t header, std::size_t checksum, std::vector<uint16_t> &words);

} // namespace regwatch
