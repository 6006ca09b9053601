// Grouping of one device's registers into as few read requests as Modbus
// allows: adjacent or overlapping ranges of the same table become one
// request of at most MODBUS_MAX_READ_REGISTERS registers (125), or
// MODBUS_MAX_READ_BITS coils or discrete inputs (2000): libmodbus's limits,
// which are the protocol's (Modbus Application Protocol v1.1b3, 6.1 to 6.4).
// Gaps are never bridged: a register between two watched ones may not exist
// on the device, and reading it would fail the whole request.
#pragma once

#include "config.h"

#include <modbus/modbus.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace regwatch
{

struct ReadBlock {
    RegisterKind kind;
    uint16_t start;
    int count;
};

// Where one alarm's value lies: request `block`, from word `offset` on.
struct ValueSlot {
    std::size_t block = 0;
    int offset = 0;
};

struct ReadRange {
    RegisterKind kind;
    uint16_t start;
    int count; // 1 or 2
};

struct ReadPlan {
    std::vector<ReadBlock> blocks;
    std::vector<ValueSlot> slots; // one per range, in the order given
};

// Blocks ordered by table, then by address.
ReadPlan plan_reads(const std::vector<ReadRange> &ranges);

} // namespace regwatch

namespace regwatch
{

// The read plans of a whole configuration: one per device (empty for a
// device without alarms) and where each alarm's value lies in its device's.
struct DevicePlans {
    std::vector<ReadPlan> devices;
    std::vector<ValueSlot> alarms;
};

DevicePlans plan_devices(const Config &config);

} // namespace regwatch
