/*
 * Turns watched register ranges into Modbus read requests. plan_reads sorts the ranges by table
 * and address and merges each into the previous block when it touches or overlaps it and the
 * merged size stays within the table's limit. plan_devices collects each device's alarm ranges,
 * plans them, and copies each alarm's slot into the configuration-wide list.
 */
#include "read_plan.h"

#include <algorithm>
#include <numeric>

namespace regwatch
{

namespace
{

int limit_of(RegisterKind kind)
{
    return is_bit_table(kind) ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
}

int end_of(const ReadRange &range)
{
    return range.start + range.count;
}

} // namespace

ReadPlan plan_reads(const std::vector<ReadRange> &ranges)
{
    std::vector<std::size_t> order(ranges.size());
    std::iota(order.begin(), order.end(), 0);
    // order holds indices so each slot can be stored at its range's original position; the stable
    // sort keeps ranges with equal table and start in their given order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (ranges[a].kind != ranges[b].kind)
            return ranges[a].kind < ranges[b].kind;
        return ranges[a].start < ranges[b].start;
    });

    ReadPlan plan;
    plan.slots.resize(ranges.size());
    for (std::size_t index : order) {
        const ReadRange &range = ranges[index];
        if (!plan.blocks.empty()) {
            ReadBlock &last = plan.blocks.back();
            const int last_end = last.start + last.count;
            const int end = std::max(last_end, end_of(range));
            // A block holding 10 to 14 (start 10, count 5, end 15) and a range at 15 of count 2
            // merge: the block grows to count 7 and the range's offset is 5. A range at 16 starts
            // a new block, since gaps are not bridged.
            if (last.kind == range.kind && range.start <= last_end &&
                end - last.start <= limit_of(range.kind)) {
                last.count = end - last.start;
                plan.slots[index] = {plan.blocks.size() - 1, range.start - last.start};
                continue;
            }
        }
        plan.blocks.push_back({range.kind, range.start, range.count});
        plan.slots[index] = {plan.blocks.size() - 1, 0};
    }
    return plan;
}

} // namespace regwatch

namespace regwatch
{

DevicePlans plan_devices(const Config &config)
{
    DevicePlans plans;
    plans.devices.resize(config.devices.size());
    plans.alarms.resize(config.alarms.size());
    for (std::size_t d = 0; d < config.devices.size(); ++d) {
        std::vector<ReadRange> ranges;
        std::vector<std::size_t> owners;
        for (std::size_t a = 0; a < config.alarms.size(); ++a) {
            const AlarmConfig &alarm = config.alarms[a];
            if (alarm.device != d)
                continue;
            ranges.push_back({alarm.kind, alarm.address, register_count(alarm.type)});
            owners.push_back(a);
        }
        plans.devices[d] = plan_reads(ranges);
        for (std::size_t i = 0; i < owners.size(); ++i)
            plans.alarms[owners[i]] = plans.devices[d].slots[i];
    }
    return plans;
}

} // namespace regwatch
