/*
 * Loads the alarmcast UCI package into the global rule and target lists, prints them, and derives
 * settings from the SMS target sections. load_configuration must run before anything reads the
 * lists; it empties them first, so after a failed load they are empty. The UCI context stays
 * allocated until unload_configuration, which cleans up the map before it frees the context and
 * then empties the lists again.
 */
#include "config.h"
#include "records.h"

#include "console.h"
#include "settings.h"

#include <cstdio>

extern "C" {
#include <uci.h>
}

namespace
{

// The message has no line feed of its own: flush it, or it would wait in
// the line buffer until the next line.
void report_load_failure()
{
    StdoutLock lock;
    fputs("Error getting configuration file", stdout);
    fflush(stdout);
}

// The UCI context owns the loaded package, whose section names the records
// point at; it is kept for the life of the process.
uci_context *config_context = nullptr;

void empty_lists()
{
    // Only the list heads are reset; the entries they held are not touched here.
    INIT_LIST_HEAD(&iec_rules);
    INIT_LIST_HEAD(&sms_targets);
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
    // On failure nothing is parsed, and the lists stay as empty_lists left them.
    if (uci_load(config_context, "alarmcast", &package) != UCI_OK || !package) {
        report_load_failure();
        return;
    }
    ucimap_parse(&alarmcast_map, package);
}

void print_configuration()
{
    StdoutLock lock;
    for_each_record<SmsTarget>(sms_targets, [](const SmsTarget &target) {
        printf("\nOutgoing path is %s\n", text_or_empty(target.outgoing_path));
    });
    for_each_record<IecRule>(iec_rules, [](const IecRule &rule) {
        printf("\nioa %d", rule.ioa);
        printf("\ntype_id %s", text_or_empty(rule.type_id));
        printf("\nnotification recipient %s\n", text_or_empty(rule.notification_recipient));
    });
    fputs(protection_listing(protection_configuration()).c_str(), stdout);
}

void unload_configuration()
{
    ucimap_cleanup(&alarmcast_map);
    if (config_context)
        uci_free_context(config_context);
    config_context = nullptr;
    empty_lists();
}

const char *iec_spool_prefix()
{
    if (list_empty(&sms_targets))
        return default_spool_prefix();
    // The last target section wins: sms_targets.prev is the tail, and subtracting
    // offsetof(SmsTarget, list) turns the embedded node back into its record. Example: sections
    // with paths A and then B give B; if the last section sets no path, the default applies even
    // when an earlier one set one.
    const list_head *last = sms_targets.prev;
    const char *bytes = reinterpret_cast<const char *>(last);
    const auto *target = reinterpret_cast<const SmsTarget *>(bytes - offsetof(SmsTarget, list));
    return target->outgoing_path ? target->outgoing_path : default_spool_prefix();
}

ProtectionConfig protection_configuration()
{
    ProtectionOptions options;
    // Each option takes the value of the last section that sets it, so later sections override
    // earlier ones one option at a time.
    const auto take = [](const char *&option, const char *value) {
        if (value)
            option = value;
    };
    for_each_record<SmsTarget>(sms_targets, [&](const SmsTarget &target) {
        take(options.sms_limit, target.sms_limit);
        take(options.sms_limit_window, target.sms_limit_window);
        take(options.digest_parts, target.digest_parts);
        take(options.chatter_holdoff, target.chatter_holdoff);
        take(options.iec_silence_timeout, target.iec_silence_timeout);
        take(options.modbus_silence_timeout, target.modbus_silence_timeout);
        take(options.silence_recipient, target.silence_recipient);
    });
    return read_protection(options);
}
