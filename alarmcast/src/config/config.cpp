#include "config/config.h"

#include "config/records.h"
#include "spool/spool_writer.h"

#include "spool/alert_queue.h"

#include "daemonkit/console.h"

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;
using daemonkit::text_or_empty;

namespace
{

// The message has no line feed of its own.
void report_load_failure()
{
    console_write(Stream::out, "Error getting configuration file");
}

// The UCI context owns the loaded package, whose section names the records
// point at; it is kept for the life of the process.
uci_context *config_context = nullptr;
// The loaded package, kept with its context for the audit.
uci_package *loaded_package = nullptr;

void empty_lists()
{
    INIT_LIST_HEAD(&iec_rules);
    INIT_LIST_HEAD(&sms_targets);
    INIT_LIST_HEAD(&mqtt_sections);
}

} // namespace

void load_configuration(const char *config_path)
{
    empty_lists();
    config_context = uci_alloc_context();
    if (!config_context) {
        report_load_failure();
        return;
    }
    if (config_path)
        uci_set_confdir(config_context, config_path);
    ucimap_init(&alarmcast_map);

    uci_package *package = nullptr;
    if (uci_load(config_context, "alarmcast", &package) != UCI_OK || !package) {
        report_load_failure();
        return;
    }
    ucimap_parse(&alarmcast_map, package);
    loaded_package = package;
}

// One write per record: the subscriber thread's lines may come between
// records, never inside one.
void print_configuration()
{
    const SmsTarget *target;
    list_for_each_entry(target, &sms_targets, list)
    {
        console_print(Stream::out, "\nOutgoing path is %s\n", text_or_empty(target->outgoing_path));
    }
    const IecRule *rule;
    list_for_each_entry(rule, &iec_rules, list)
    {
        console_print(Stream::out, "\nioa %d\ntype_id %s\nnotification recipient %s\n", rule->ioa,
                      text_or_empty(rule->type_id), text_or_empty(rule->notification_recipient));
    }
    console_write(Stream::out, protection_listing(protection_configuration()).c_str());
}

void unload_configuration()
{
    ucimap_cleanup(&alarmcast_map);
    if (config_context)
        uci_free_context(config_context);
    config_context = nullptr;
    loaded_package = nullptr;
    empty_lists();
}

const char *iec_spool_prefix(const list_head &targets, const char *default_prefix)
{
    if (list_empty(&targets))
        return default_prefix;
    const SmsTarget *target = list_last_entry(&targets, SmsTarget, list);
    return target->outgoing_path ? target->outgoing_path : default_prefix;
}

namespace
{

const SmsTarget *last_target(const list_head &targets)
{
    return list_empty(&targets) ? nullptr : list_last_entry(&targets, SmsTarget, list);
}

} // namespace

std::size_t configured_queue_limit(const list_head &targets)
{
    const SmsTarget *target = last_target(targets);
    return target && target->queue_limit > 0 ? static_cast<std::size_t>(target->queue_limit)
                                             : kDefaultQueueLimit;
}

const char *smsd_sent_dir(const list_head &targets)
{
    const SmsTarget *target = last_target(targets);
    return target && target->sent_path ? target->sent_path : "/var/spool/sms/sent";
}

const char *smsd_failed_dir(const list_head &targets)
{
    const SmsTarget *target = last_target(targets);
    return target && target->failed_path ? target->failed_path : "/var/spool/sms/failed";
}

ProtectionConfig protection_configuration()
{
    ProtectionOptions options;
    const auto take = [](const char *&option, const char *value) {
        if (value)
            option = value;
    };
    const SmsTarget *target;
    list_for_each_entry(target, &sms_targets, list)
    {
        take(options.sms_limit, target->sms_limit);
        take(options.sms_limit_window, target->sms_limit_window);
        take(options.digest_parts, target->digest_parts);
        take(options.chatter_holdoff, target->chatter_holdoff);
        take(options.iec_silence_timeout, target->iec_silence_timeout);
        take(options.modbus_silence_timeout, target->modbus_silence_timeout);
        take(options.silence_recipient, target->silence_recipient);
    }
    return read_protection(options);
}

MqttOptions mqtt_options()
{
    MqttOptions options;
    if (list_empty(&mqtt_sections))
        return options;
    const mqtt_section *s = list_last_entry(&mqtt_sections, mqtt_section, list);
    options.present = true;
    options.enabled = s->enabled;
    options.host = s->host;
    options.port = s->port;
    options.client_id = s->client_id;
    options.username = s->username;
    options.password = s->password;
    options.tls = s->tls;
    options.ca_file = s->ca_file;
    options.cert_file = s->cert_file;
    options.key_file = s->key_file;
    options.topic_prefix = s->topic_prefix;
    options.keepalive = s->keepalive;
    options.status_interval = s->status_interval;
    options.outbox_limit = s->outbox_limit;
    options.outbox_path = s->outbox_path;
    return options;
}

bool configuration_loaded()
{
    return loaded_package != nullptr;
}

void audit_configuration(daemonkit::Warnings &warnings)
{
    static const char *const init_script_types[] = {"service", nullptr};
    daemonkit::audit_package(alarmcast_map, loaded_package, init_script_types, warnings);
    const IecRule *rule;
    list_for_each_entry(rule, &iec_rules, list)
    {
        const std::string where = std::string("rule '") + rule->name + "'";
        if (!rule->type_id || !*rule->type_id)
            warnings.push_back(where + " has no type_id: it can never match");
        const Recipients recipients =
            split_recipients(daemonkit::text_or_empty(rule->notification_recipient));
        if (recipients.empty())
            warnings.push_back(where + " has no recipient: it writes no SMS");
        for (const std::string &number : recipients)
            if (recipient_will_be_skipped(number.c_str()))
                warnings.push_back(where + ": recipient '" + number +
                                   "' contains a line break and will be skipped");
    }
}
