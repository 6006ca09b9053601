#include "config_reply.h"

#include "names.h"

namespace regwatch
{
namespace
{

void add_text(blob_buf &buf, const char *name, const std::string &text)
{
    blobmsg_add_string(&buf, name, text.c_str());
}

void add_number(blob_buf &buf, const char *name, int value)
{
    blobmsg_add_u32(&buf, name, static_cast<uint32_t>(value));
}

void add_device(blob_buf &buf, const DeviceConfig &device)
{
    void *table = blobmsg_open_table(&buf, nullptr);
    add_text(buf, "name", device.name);
    blobmsg_add_string(&buf, "transport", name_of(transport_names, device.transport));
    if (device.transport == Transport::tcp) {
        add_text(buf, "host", device.host);
        add_number(buf, "port", device.port);
    } else {
        add_text(buf, "serial_device", device.serial_device);
        add_number(buf, "baud_rate", device.baud_rate);
        blobmsg_add_string(&buf, "parity", name_of(parity_names, device.parity));
        add_number(buf, "data_bits", device.data_bits);
        add_number(buf, "stop_bits", device.stop_bits);
    }
    add_number(buf, "unit_id", device.unit_id);
    add_number(buf, "poll_interval", device.poll_interval_ms);
    add_number(buf, "response_timeout", device.response_timeout_ms);
    add_number(buf, "retries", device.retries);
    add_text(buf, "notification_recipient", device.recipients);
    add_text(buf, "text_lost", device.text_lost);
    add_text(buf, "text_restored", device.text_restored);
    blobmsg_close_table(&buf, table);
}

void add_alarm(blob_buf &buf, const AlarmConfig &alarm, const Config &config)
{
    void *table = blobmsg_open_table(&buf, nullptr);
    add_text(buf, "name", alarm.name);
    add_text(buf, "device", config.devices[alarm.device].name);
    blobmsg_add_string(&buf, "register_type", name_of(register_kind_names, alarm.kind));
    add_number(buf, "address", alarm.address);
    blobmsg_add_string(&buf, "data_type", name_of(data_type_names, alarm.type));
    if (alarm.type == DataType::bit)
        add_number(buf, "bit", alarm.bit);
    if (register_count(alarm.type) == 2)
        blobmsg_add_string(&buf, "word_order", name_of(word_order_names, alarm.order));
    const ConditionKind kind = alarm.condition.kind;
    blobmsg_add_string(&buf, "condition", name_of(condition_names, kind));
    if (kind != ConditionKind::bit_set && kind != ConditionKind::bit_clear)
        blobmsg_add_double(&buf, "threshold", alarm.condition.threshold);
    if (kind == ConditionKind::above || kind == ConditionKind::below)
        blobmsg_add_double(&buf, "hysteresis", alarm.condition.hysteresis);
    add_text(buf, "register_name", alarm.register_name);
    add_text(buf, "notification_recipient", alarm.recipients);
    add_text(buf, "text_raised", alarm.text_raised);
    add_text(buf, "text_cleared", alarm.text_cleared);
    blobmsg_close_table(&buf, table);
}

} // namespace

void build_config_reply(blob_buf &buf, const ConfigReport &report)
{
    const MappedConfig &mapped = *report.mapped;
    const Config &config = mapped.config;
    blob_buf_init(&buf, 0);
    if (report.path)
        blobmsg_add_string(&buf, "path", report.path);
    blobmsg_add_u8(&buf, "loaded", mapped.loaded);
    void *settings = blobmsg_open_table(&buf, "settings");
    add_number(buf, "queue_size", static_cast<int>(config.settings.queue_size));
    add_text(buf, "state_file", config.settings.state_file);
    blobmsg_close_table(&buf, settings);
    void *devices = blobmsg_open_array(&buf, "devices");
    for (const DeviceConfig &device : config.devices)
        add_device(buf, device);
    blobmsg_close_array(&buf, devices);
    void *alarms = blobmsg_open_array(&buf, "alarms");
    for (const AlarmConfig &alarm : config.alarms)
        add_alarm(buf, alarm, config);
    blobmsg_close_array(&buf, alarms);
    void *warnings = blobmsg_open_array(&buf, "warnings");
    for (const std::string &error : mapped.errors)
        blobmsg_add_string(&buf, nullptr, error.c_str());
    for (const std::string &warning : mapped.warnings)
        blobmsg_add_string(&buf, nullptr, warning.c_str());
    blobmsg_close_array(&buf, warnings);
}

} // namespace regwatch
