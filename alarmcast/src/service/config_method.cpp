// The method `config` of the object `alarmcast` (alarmcast_object.h): the
// configuration as loaded, and its warnings.
#include "service/alarmcast_object.h"

#include "config/config.h"
#include "config/records.h"

#include <type_traits>

// Standard layout lets a pointer to an object's first member be converted to and from a pointer to
// the whole AlarmcastObject, which is the conversion alert_paths_of performs.
static_assert(std::is_standard_layout_v<AlarmcastObject>);

namespace
{

// A null text is left out rather than sent as an empty string, so unset settings are absent from
// the reply.
void add_text(blob_buf &buf, const char *name, const char *text)
{
    if (text)
        blobmsg_add_string(&buf, name, text);
}

void add_targets(blob_buf &buf, const list_head &targets)
{
    // One anonymous table per target, in list order; an empty list still yields an empty array.
    void *array = blobmsg_open_array(&buf, "sms_targets");
    const SmsTarget *target;
    // The macro walks the targets through their embedded `list` member, so the list must not
    // change while the reply is built.
    list_for_each_entry(target, &targets, list)
    {
        void *table = blobmsg_open_table(&buf, nullptr);
        add_text(buf, "name", target->name);
        add_text(buf, "outgoing_path", target->outgoing_path);
        blobmsg_close_table(&buf, table);
    }
    blobmsg_close_array(&buf, array);
}

void add_rules(blob_buf &buf, const list_head &rules)
{
    void *array = blobmsg_open_array(&buf, "iec_rules");
    const IecRule *rule;
    list_for_each_entry(rule, &rules, list)
    {
        void *table = blobmsg_open_table(&buf, nullptr);
        // read_rule is evaluated again for each use below, once for the ioa and once for the
        // common address.
        add_text(buf, "name", rule->name);
        // An ioa that does not convert names no address: only "active" false.
        if (read_rule(*rule).ioa_usable)
            blobmsg_add_u32(&buf, "ioa", static_cast<uint32_t>(rule->address));
        // Sent as a boolean byte: any non-zero `active` becomes true.
        blobmsg_add_u8(&buf, "active", rule->active != 0);
        add_text(buf, "type_id", rule->type_id);
        add_text(buf, "notification_recipient", rule->notification_recipient);
        add_text(buf, "text_0", rule->text_0);
        add_text(buf, "text_1", rule->text_1);
        add_text(buf, "text_2", rule->text_2);
        add_text(buf, "text_3", rule->text_3);
        // After the station, common_address goes out as a number when it converts and otherwise as
        // its raw text, so a client must accept either type; it is absent when unset.
        add_text(buf, "station", rule->station);
        // As for ioa: a common address that does not convert is its text.
        if (rule->common_address && read_rule(*rule).ca_usable)
            blobmsg_add_u32(&buf, "common_address", static_cast<uint32_t>(rule->ca));
        else
            add_text(buf, "common_address", rule->common_address);
        blobmsg_close_table(&buf, table);
    }
    blobmsg_close_array(&buf, array);
}

// The iec_link rules with what is in force: the delay in seconds and the
// texts (defaults where unset).
void add_link_rules(blob_buf &buf, const list_head *rules)
{
    // Unlike targets and rules, this key is left out entirely when the list pointer is null or the
    // list is empty.
    if (!rules || list_empty(rules))
        return;
    void *array = blobmsg_open_array(&buf, "iec_link_rules");
    const IecLinkRule *rule;
    list_for_each_entry(rule, rules, list)
    {
        // The reading supplies the values in force (defaults where unset), while name, station and
        // recipient come straight from the rule.
        const LinkRuleReading reading = read_link_rule(*rule);
        void *table = blobmsg_open_table(&buf, nullptr);
        add_text(buf, "name", rule->name);
        blobmsg_add_u8(&buf, "active", reading.active);
        add_text(buf, "station", rule->station);
        add_text(buf, "notification_recipient", rule->notification_recipient);
        add_text(buf, "text_lost", reading.text_lost);
        add_text(buf, "text_restored", reading.text_restored);
        // Delay in whole seconds, truncated: 90500 ms gives 90.
        blobmsg_add_u32(&buf, "delay", static_cast<uint32_t>(reading.delay_ms / 1000));
        blobmsg_close_table(&buf, table);
    }
    blobmsg_close_array(&buf, array);
}

// The protection settings in force; 0 (and an empty recipient list) for a
// protection that is off:
//     "flood_protection": {"sms_limit": 10, "sms_limit_window": 600, ...}
void add_protection(blob_buf &buf, const ProtectionSettings &settings)
{
    void *table = blobmsg_open_table(&buf, "flood_protection");
    blobmsg_add_u32(&buf, "sms_limit", settings.sms_limit);
    blobmsg_add_u32(&buf, "sms_limit_window", static_cast<uint32_t>(settings.sms_window_ms / 1000));
    // Reported as 0 whenever rate_limit() is off, even if digest_parts holds another value.
    blobmsg_add_u32(&buf, "digest_parts", settings.rate_limit() ? settings.digest_parts : 0);
    blobmsg_add_u32(&buf, "chatter_holdoff", static_cast<uint32_t>(settings.holdoff_ms / 1000));
    blobmsg_add_u32(&buf, "iec_silence_timeout",
                    static_cast<uint32_t>(settings.iec_silence_ms / 1000));
    blobmsg_add_u32(&buf, "modbus_silence_timeout",
                    static_cast<uint32_t>(settings.modbus_silence_ms / 1000));
    // All silence recipients go out as one text, not as an array.
    blobmsg_add_string(&buf, "silence_recipient", settings.silence_recipients.c_str());
    blobmsg_close_table(&buf, table);
}

// The uplink's options as checked. The password is never returned: only
// whether one is set.
void add_mqtt(blob_buf &buf, const MqttSettings &mqtt)
{
    void *table = blobmsg_open_table(&buf, "mqtt");
    blobmsg_add_u8(&buf, "enabled", mqtt.enabled);
    blobmsg_add_string(&buf, "host", mqtt.host.c_str());
    blobmsg_add_u32(&buf, "port", static_cast<uint32_t>(mqtt.port));
    blobmsg_add_string(&buf, "client_id", mqtt.client_id.c_str());
    blobmsg_add_string(&buf, "username", mqtt.username.c_str());
    // Only the password's presence leaves the daemon; an empty password counts as unset.
    blobmsg_add_u8(&buf, "password_set", !mqtt.password.empty());
    blobmsg_add_u8(&buf, "tls", mqtt.tls);
    blobmsg_add_string(&buf, "ca_file", mqtt.ca_file.c_str());
    blobmsg_add_string(&buf, "cert_file", mqtt.cert_file.c_str());
    blobmsg_add_string(&buf, "key_file", mqtt.key_file.c_str());
    blobmsg_add_string(&buf, "topic_prefix", mqtt.topic_prefix.c_str());
    blobmsg_add_u32(&buf, "keepalive", static_cast<uint32_t>(mqtt.keepalive_s));
    blobmsg_add_u32(&buf, "status_interval", static_cast<uint32_t>(mqtt.status_interval_s));
    blobmsg_add_u32(&buf, "outbox_limit", static_cast<uint32_t>(mqtt.outbox_limit));
    blobmsg_add_string(&buf, "outbox_path", mqtt.outbox_path.c_str());
    blobmsg_close_table(&buf, table);
}

int send_config(AlarmcastObject &object, ubus_context *ctx, ubus_request_data *req)
{
    // Neither config nor alerts is checked for null, so both must be set before any `config` call.
    const ConfigReport &report = *object.config;
    blob_buf &reply_buf = object.reply;
    // The object's own reply buffer is reused and cleared on each call.
    blob_buf_init(&reply_buf, 0);
    add_text(reply_buf, "path", report.path);
    blobmsg_add_u8(&reply_buf, "loaded", report.loaded);
    add_targets(reply_buf, *object.alerts->targets);
    add_rules(reply_buf, *object.alerts->rules);
    // link_rules is passed as a pointer because it may be null; add_link_rules handles that case.
    add_link_rules(reply_buf, object.alerts->link_rules);
    add_text(reply_buf, "iec_spool_prefix", report.iec_spool_prefix);
    add_text(reply_buf, "iec_endpoint", report.iec_endpoint);
    blobmsg_add_u32(&reply_buf, "queue_limit", static_cast<uint32_t>(report.queue_limit));
    blobmsg_add_u8(&reply_buf, "log_messages", report.log_messages);
    add_protection(reply_buf, report.protection);
    // The whole "mqtt" table is absent when the report holds no MQTT settings.
    if (report.mqtt)
        add_mqtt(reply_buf, *report.mqtt);
    add_ack_config(reply_buf, report);
    // Always present, as an empty array when there are no warnings.
    void *array = blobmsg_open_array(&reply_buf, "warnings");
    for (const std::string &warning : report.warnings)
        blobmsg_add_string(&reply_buf, nullptr, warning.c_str());
    blobmsg_close_array(&reply_buf, array);
    return ubus_send_reply(ctx, req, reply_buf.head);
}

} // namespace

int alarmcast_config_handler(struct ubus_context *ctx, struct ubus_object *obj,
                             struct ubus_request_data *req, const char *, struct blob_attr *)
{
    // Hands the owning AlarmcastObject to send_config and returns its ubus status.
    return daemonkit::call_owner<AlarmcastObject>(
        obj, [&](AlarmcastObject &object) { return send_config(object, ctx, req); });
}
