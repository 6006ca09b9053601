// regwatch's configuration mapper: the input is a UCI file. libuci parses
// it, the mapper turns it into devices and alarms (or errors), and the read
// plans and the monitor are built from the result, as at start-up. Whatever
// the text, the records must hold what the rest of the daemon relies on.
#include "fuzz_support.h"

#include <cstdio>

#include "config_map.h"
#include "monitor.h"
#include "read_plan.h"

#include "daemonkit/platform.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

using fuzz::check;

void check_invariants(const regwatch::Config &config, const regwatch::DevicePlans &plans)
{
    using namespace regwatch;
    check(config.settings.queue_size >= 1 && config.settings.queue_size <= 10000);
    for (const DeviceConfig &device : config.devices) {
        check(!device.name.empty() && device.name.size() <= kMaxTextLength);
        check(device.transport == Transport::tcp ? !device.host.empty()
                                                 : !device.serial_device.empty());
        check(device.poll_interval_ms >= 10 && device.retries >= 0 && device.retries <= 10);
    }
    for (std::size_t a = 0; a < config.alarms.size(); ++a) {
        const AlarmConfig &alarm = config.alarms[a];
        check(alarm.device < config.devices.size());
        check(alarm.address + register_count(alarm.type) <= 65536);
        check(is_bit_table(alarm.kind) == (alarm.type == DataType::boolean));
        check(alarm.bit >= 0 && alarm.bit <= 15);
        const ReadPlan &plan = plans.devices[alarm.device];
        const ValueSlot &slot = plans.alarms[a];
        check(slot.block < plan.blocks.size());
        const ReadBlock &block = plan.blocks[slot.block];
        check(block.kind == alarm.kind && block.start + slot.offset == alarm.address);
        check(slot.offset + register_count(alarm.type) <= block.count);
        check(block.count <=
              (is_bit_table(block.kind) ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fmemopen wants a writable buffer of at least one byte.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.push_back('\0');
    FILE *stream = fmemopen(text.data(), size ? size : 1, "r");
    if (!stream)
        return 0;
    uci_context *ctx = uci_alloc_context();
    uci_package *package = nullptr;
    if (ctx && uci_import(ctx, stream, "regwatch", &package, true) == UCI_OK && package) {
        const regwatch::MappedConfig mapped = regwatch::map_config(package);
        const regwatch::DevicePlans plans = regwatch::plan_devices(mapped.config);
        check_invariants(mapped.config, plans);
        regwatch::Monitor monitor(mapped.config, plans, [](const regwatch::Notification &) {});
    }
    std::fclose(stream);
    if (ctx)
        uci_free_context(ctx);
    return 0;
}
