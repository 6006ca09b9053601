#include "iec/rule_match.h"

#include "ack/ack_desk.h"
#include "iec/iec_types.h"
#include "protection/admission.h"
#include "spool/spool_writer.h"
#include "timestamp.h"

#include "daemonkit/console.h"

#include <cstdio>
#include <cstring>

using daemonkit::text_or_empty;

const char *select_status_text(const IecRule *rule, const char *type_id, int value)
{
    const IecType *type = find_iec_type(type_id);
    if (!type || value < 0 || value >= status_text_count(type->kind))
        return nullptr;
    const char *const texts[] = {rule->text_0, rule->text_1, rule->text_2, rule->text_3};
    return texts[value];
}

std::size_t RuleMatcher::serve_rule(const IecRule &rule, int value, const char *text_prefix) const
{
    char timestamp[kTimestampSize];
    format_timestamp(timestamp);
    const char *status = select_status_text(&rule, rule.type_id, value);

    char alert[kAlertTextSize];
    snprintf(
        alert, sizeof alert,
        "%sTimestamp: %s, Type Id: %s, Information Object Address: %d, Value: %d, IO Status: %s.",
        text_prefix, timestamp, rule.type_id, rule.address, value, text_or_empty(status));
    sink_.status.add(StatusCounter::points_matched);
    AlertNote note;
    if (sink_.tap) {
        note.source = AlertSource::iec;
        note.text = alert;
        note.received_ms = now_ms();
        note.point.type_id = text_or_empty(rule.type_id);
        note.point.address = rule.address;
        note.point.value = value;
        note.point.rule = text_or_empty(rule.name);
        note.point.status = text_or_empty(status);
    }
    AlertNote *described = sink_.tap ? &note : nullptr;
    // The flood guard tells rules apart by their record, points by address.
    char rule_key[24], point[24], value_text[16], status_label[24];
    snprintf(rule_key, sizeof rule_key, "%p", static_cast<const void *>(&rule));
    snprintf(point, sizeof point, "ioa %d", rule.address);
    snprintf(value_text, sizeof value_text, "%d", value);
    snprintf(status_label, sizeof status_label, "value %d", value);
    const GuardedAlert guarded{.rule = rule_key,
                               .point = point,
                               .value = value_text,
                               .status = status ? status : status_label,
                               .wall_ms = now_ms(),
                               .holdoff = Holdoff::applies};
    if (const AckPolicy *policy = desk_ ? desk_->rule_policy(&rule) : nullptr)
        return desk_->admit(*policy, guarded, sink_, spool_prefix_, rule.notification_recipient,
                            alert, described);
    return admit_alert(guard_, guarded, sink_, spool_prefix_, rule.notification_recipient, alert,
                       described);
}

std::size_t RuleMatcher::serve_point(const char *type_id, int address, int value,
                                     const char *text_prefix) const
{
    std::size_t queued = 0;
    if (!type_id)
        return queued;
    // Each call walks with a cursor of its own: the main thread may list the
    // rules at the same time.
    const IecRule *rule;
    list_for_each_entry(rule, &rules_, list)
    {
        // A rule whose ioa or type_id is unusable watches nothing.
        if (rule->active && rule->address == address && std::strcmp(rule->type_id, type_id) == 0)
            queued += serve_rule(*rule, value, text_prefix);
    }
    return queued;
}

const IecRule *find_rule(const list_head &rules, std::string_view name)
{
    const IecRule *rule;
    list_for_each_entry(rule, &rules, list)
    {
        if (rule->name && name == rule->name)
            return rule;
    }
    return nullptr;
}
