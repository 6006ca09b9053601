/*
 * Matches one IEC point against the rule list and builds one alert per matching rule. The text
 * carries the quality mark, timestamp, type, address, value and status text. The alert goes to the
 * acknowledgement desk when the rule has a policy there, and otherwise to the flood guard's
 * admission. Helpers decide the match, the status text and the point description.
 */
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
    // A kind with no status texts gives a count of 0, so every value returns null; only values
    // below the count reach the index, and an unset text gives null too.
    if (!type || value < 0 || value >= status_text_count(type->kind))
        return nullptr;
    const char *const texts[] = {rule->text_0, rule->text_1, rule->text_2, rule->text_3};
    return texts[value];
}

bool rule_watches(const IecRule &rule, const IecPoint &point)
{
    if (!rule.active || !point.type_id || rule.address != point.address ||
        std::strcmp(rule.type_id, point.type_id) != 0)
        return false;
    if (rule.station && (!point.station || std::strcmp(rule.station, point.station) != 0))
        return false;
    // The rule's ca counts only when its common_address flag is set.
    return !rule.common_address || rule.ca == point.common_address;
}

const char *quality_mark(const IecPoint &point)
{
    // Both flags are checked first; otherwise a single mark would hide the other.
    if (point.invalid && point.not_topical)
        return "INVALID, NOT TOPICAL: ";
    if (point.invalid)
        return "INVALID: ";
    return point.not_topical ? "NOT TOPICAL: " : "";
}

namespace
{

// The point as the flood guard tells points apart: by address, and by
// station and common address where the publisher names them.
void describe_point(const IecPoint &point, char (&text)[96])
{
    int used = 0;
    // The station is cut at 63 characters so that, with the CA and ioa parts, the text fits 96
    // bytes. Example: rtu1, CA 5, address 100 gives "rtu1 CA 5 ioa 100".
    if (point.station)
        used = snprintf(text, sizeof text, "%.63s ", point.station);
    // A negative common address is left out.
    if (point.common_address >= 0)
        used += snprintf(text + used, sizeof text - used, "CA %d ", point.common_address);
    snprintf(text + used, sizeof text - used, "ioa %d", point.address);
}

// What the MQTT alert tells of the point beyond the SMS text.
void note_point(AlertPoint &noted, const IecRule &rule, const IecPoint &point, const char *status)
{
    noted.type_id = text_or_empty(rule.type_id);
    noted.address = rule.address;
    noted.value = point.value;
    noted.rule = text_or_empty(rule.name);
    noted.status = text_or_empty(status);
    noted.station = text_or_empty(point.station);
    noted.common_address = point.common_address;
    noted.quality = text_or_empty(point.quality);
    noted.invalid = point.invalid;
    noted.not_topical = point.not_topical;
    noted.time = text_or_empty(point.time);
    noted.time_invalid = point.time_invalid;
    noted.summer_time = point.summer_time;
}

} // namespace

std::size_t RuleMatcher::serve_rule(const IecRule &rule, const IecPoint &point,
                                    const char *text_prefix) const
{
    char timestamp[kTimestampSize];
    // The timestamp is taken when the rule is served.
    format_timestamp(timestamp);
    const int value = point.value;
    const char *status = select_status_text(&rule, rule.type_id, value);

    char alert[kAlertTextSize];
    // Example: prefix "TEST: " and an invalid point give "TEST: INVALID: Timestamp: ..."; a null
    // status leaves "IO Status: ." empty.
    snprintf(
        alert, sizeof alert,
        "%s%sTimestamp: %s, Type Id: %s, Information Object Address: %d, Value: %d, IO Status: %s.",
        text_prefix, quality_mark(point), timestamp, rule.type_id, rule.address, value,
        text_or_empty(status));
    sink_.status.add(StatusCounter::points_matched);
    AlertNote note;
    if (sink_.tap) {
        note.source = AlertSource::iec;
        note.text = alert;
        note.received_ms = now_ms();
        note_point(note.point, rule, point, status);
    }
    AlertNote *described = sink_.tap ? &note : nullptr;
    // The flood guard tells rules apart by their record, points by address
    // (and station). A value of doubtful quality is not a repeat of the good
    // one.
    char rule_key[24], where[96], value_text[40], status_label[24];
    snprintf(rule_key, sizeof rule_key, "%p", static_cast<const void *>(&rule));
    describe_point(point, where);
    // Example: value 1 when invalid gives "1 INVALID: ", a different value from a good 1.
    snprintf(value_text, sizeof value_text, "%d%s%s", value, *quality_mark(point) ? " " : "",
             quality_mark(point));
    // Used as the status when the rule has no text for the value, e.g. "value 7".
    snprintf(status_label, sizeof status_label, "value %d", value);
    const std::string source = std::string("rule ") + text_or_empty(rule.name);
    const GuardedAlert guarded{.rule = rule_key,
                               .point = where,
                               .value = value_text,
                               .status = status ? status : status_label,
                               .wall_ms = now_ms(),
                               .holdoff = Holdoff::applies,
                               .source = source};
    // Either path returns the number of alerts queued.
    if (const AckPolicy *policy = desk_ ? desk_->rule_policy(&rule) : nullptr)
        return desk_->admit(*policy, guarded, sink_, spool_prefix_, rule.notification_recipient,
                            alert, described);
    return admit_alert(guard_, guarded, sink_, spool_prefix_, rule.notification_recipient, alert,
                       described);
}

std::size_t RuleMatcher::serve_point(const IecPoint &point, const char *text_prefix) const
{
    std::size_t queued = 0;
    // Each call walks with a cursor of its own: the main thread may list the
    // rules at the same time.
    const IecRule *rule;
    // rule is local to this call, so concurrent walks do not share a cursor.
    list_for_each_entry(rule, &rules_, list)
    {
        if (rule_watches(*rule, point))
            queued += serve_rule(*rule, point, text_prefix);
    }
    return queued;
}

const IecRule *find_rule(const list_head &rules, std::string_view name)
{
    const IecRule *rule;
    list_for_each_entry(rule, &rules, list)
    {
        // Rules without a name are skipped. rule->name becomes a view ending at its first zero
        // byte, so a name that contains one never matches.
        if (rule->name && name == rule->name)
            return rule;
    }
    return nullptr;
}
