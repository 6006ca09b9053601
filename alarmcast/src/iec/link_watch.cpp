/*
 * Builds one Watched entry per active iec_link rule, each with its own LinkTracker, and feeds
 * every station link report to the trackers of the rules that cover that station. Restored alerts
 * go out as soon as up() allows. Lost alerts go out from run_due, which the caller drives with the
 * wait it returns. send() formats both kinds and hands them to the acknowledgement desk or to the
 * flood guard's admission.
 */
#include "iec/link_watch.h"

#include "ack/ack_desk.h"
#include "config/config.h"
#include "protection/admission.h"
#include "spool/spool_writer.h"
#include "timestamp.h"

#include "daemonkit/console.h"

#include <cstdio>
#include <cstring>
#include <string>

using daemonkit::console_print;
using daemonkit::Stream;
using daemonkit::text_or_empty;

LinkWatch::LinkWatch(const list_head &rules, const char *spool_prefix, const AlertSink &sink,
                     FloodGuard *guard, AckDesk *desk)
    : spool_prefix_(spool_prefix), sink_(sink), guard_(guard), desk_(desk)
{
    const IecLinkRule *rule;
    // Inactive rules get no entry, so they never see a report.
    list_for_each_entry(rule, &rules, list)
    {
        const LinkRuleReading reading = read_link_rule(*rule);
        if (reading.active)
            watched_.push_back(Watched{rule, reading.text_lost, reading.text_restored,
                                       LinkTracker(reading.delay_ms)});
    }
}

void LinkWatch::link_changed(const IecLinkEvent &event, int64_t mono_ms)
{
    if (!event.station)
        return;
    const std::string station = event.station;
    for (Watched &watched : watched_) {
        // A rule without a station watches every station.
        if (watched.rule->station && station != watched.rule->station)
            continue;
        if (!event.up) {
            watched.tracker.down(station, event.reason, mono_ms);
            continue;
        }
        LinkTracker::Alert restored;
        // The tracker drops the station either way and returns true only when its loss was
        // reported, so a reconnect inside the delay sends nothing.
        if (watched.tracker.up(station, mono_ms, restored))
            send(watched, restored, false);
    }
    // A delay of 0 reports at once.
    run_due(mono_ms);
}

int64_t LinkWatch::run_due(int64_t mono_ms)
{
    int64_t next = -1;
    for (Watched &watched : watched_) {
        for (const LinkTracker::Alert &lost : watched.tracker.take_due(mono_ms))
            send(watched, lost, true);
        const int64_t due = watched.tracker.next_due_in(mono_ms);
        // The soonest wait across all rules; -1 means no tracker has anything pending. Example:
        // waits of 5000 and 2000 give 2000.
        if (due >= 0 && (next < 0 || due < next))
            next = due;
    }
    return next;
}

// "Timestamp: <now>, Station: rtu1, Link Status: Communication lost for 1
// minute (t1)." and "... Link Status: Communication restored after 3
// minutes."
void LinkWatch::send(const Watched &watched, const LinkTracker::Alert &alert, bool lost) const
{
    const std::string duration = duration_text(alert.down_ms);
    char status[kAlertTextSize];
    // The reason goes in parentheses only when the publisher gave one.
    if (lost)
        snprintf(status, sizeof status, "Station: %s, Link Status: %s for %s%s%s%s.",
                 alert.station.c_str(), watched.text_lost, duration.c_str(),
                 alert.reason.empty() ? "" : " (", alert.reason.c_str(),
                 alert.reason.empty() ? "" : ")");
    else
        snprintf(status, sizeof status, "Station: %s, Link Status: %s after %s.",
                 alert.station.c_str(), watched.text_restored, duration.c_str());
    // The console gets the status without the timestamp that the alert text carries.
    console_print(Stream::out, "\n%s\n", status);
    char timestamp[kTimestampSize];
    format_timestamp(timestamp);
    char text[kAlertTextSize];
    // Cut at kAlertTextSize - 1 characters, as every alert text.
    if (snprintf(text, sizeof text, "Timestamp: %s, %s", timestamp, status) < 0)
        text[0] = '\0';
    sink_.status.add(StatusCounter::iec_link_alerts);
    AlertNote note;
    // The note is filled only when a tap exists, and is passed on only then.
    if (sink_.tap) {
        note.kind = AlertKind::link;
        note.source = AlertSource::iec;
        note.text = text;
        note.received_ms = now_ms();
        note.point.station = alert.station;
        note.point.rule = text_or_empty(watched.rule->name);
        note.point.status = lost ? "lost" : "restored";
        note.point.link_reason = alert.reason;
    }
    char rule_key[24];
    // The rule record's address names the rule for the flood guard, so two rule records never
    // share a key.
    snprintf(rule_key, sizeof rule_key, "%p", static_cast<const void *>(watched.rule));
    const char *state = lost ? "lost" : "restored";
    // Value and status are both "lost" or "restored", and the hold-off is exempt, unlike point
    // alerts, which use Holdoff::applies.
    const GuardedAlert guarded{.rule = rule_key,
                               .point = alert.station,
                               .value = state,
                               .status = state,
                               .wall_ms = now_ms(),
                               .holdoff = Holdoff::exempt};
    // A lost link asks for acknowledgement where its rule does; its return
    // only informs.
    const AckPolicy *policy = desk_ && lost ? desk_->rule_policy(watched.rule) : nullptr;
    if (policy)
        desk_->admit(*policy, guarded, sink_, spool_prefix_, watched.rule->notification_recipient,
                     text, sink_.tap ? &note : nullptr);
    else
        admit_alert(guard_, guarded, sink_, spool_prefix_, watched.rule->notification_recipient,
                    text, sink_.tap ? &note : nullptr);
}
