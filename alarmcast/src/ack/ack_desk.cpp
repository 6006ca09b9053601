/*
 * Hands out references for alerts that need acknowledgement, matches incoming replies against the
 * open alerts, and sends confirmations and escalation steps through admit_alert like any other
 * SMS. The AlertBook is touched only under mutex_, and every admit_alert call and reply message
 * runs after the lock is released. admit() opens an alert before its SMS goes out. take_reply()
 * and acknowledge() close it and call send_acknowledgement(). escalate_due() advances the due
 * alerts and sends each one's next step.
 */
#include "ack/ack_desk.h"

#include "ack/reply_parser.h"
#include "protection/admission.h"
#include "recipient_groups.h"
#include "spool/spool_writer.h"

#include "daemonkit/console.h"

#include <algorithm>

using daemonkit::console_print;
using daemonkit::Stream;

// Indexed by ReplyOutcome's value, so the order must follow the enum's.
const char *const reply_outcome_names[static_cast<int>(ReplyOutcome::count)] = {
    "acknowledged", "unreadable", "not_an_ack", "unknown_reference", "stranger"};

namespace
{

Recipients recipients_of(const AlertSink &sink, std::string_view list)
{
    // With recipient groups configured, a list may name groups, which are expanded here; otherwise
    // it is split as plain numbers.
    return sink.groups ? sink.groups->expand(list) : split_recipients(list);
}

const char *source_of(AlertOrigin origin)
{
    return origin == AlertOrigin::modbus ? "modbus" : "iec";
}

AlertSource alert_source(const std::string &name)
{
    // Anything not recorded as "modbus" is reported as IEC, including a source read back from the
    // book file.
    return name == "modbus" ? AlertSource::modbus : AlertSource::iec;
}

// The desk's own SMS are never held off as a repeat of a point's value: each
// names one alert and one step. The rate limit applies to them as to any SMS.
GuardedAlert guarded(const std::string &point, const std::string &status, int64_t wall_ms,
                     Holdoff holdoff)
{
    // The rule is fixed to "acknowledgement"; value, status and source come from the step, e.g.
    // point "alert 12" with status "escalation 2".
    return GuardedAlert{.rule = "acknowledgement",
                        .point = point,
                        .value = status,
                        .status = status,
                        .wall_ms = wall_ms,
                        .holdoff = holdoff,
                        .source = point};
}

// What the tap hears of one of the desk's own messages about `alert`.
AlertNote note_about(const OpenAlert &alert, AlertKind kind, const std::string &text,
                     int64_t wall_ms)
{
    AlertNote note;
    note.kind = kind;
    note.source = alert_source(alert.source);
    note.text = text;
    note.received_ms = wall_ms;
    note.ref = alert.ref;
    return note;
}

// The sender of a reply as a log line may show it: printable ASCII only, at
// most 32 characters (the header comes from the outside world).
std::string printable_sender(const std::optional<IncomingSms> &sms)
{
    if (!sms)
        return "an unknown sender";
    std::string shown;
    // A signed char above 0x7e is negative, so both control bytes and non-ASCII bytes fail the
    // test and become '?'.
    for (const char c : sms->from.substr(0, 32))
        shown += c >= 0x20 && c < 0x7f ? c : '?';
    return shown;
}

} // namespace

std::string with_reference(std::string_view text, uint32_t ref, std::size_t max_chars)
{
    // Example: text "Pump 3 failed", ref 42, max_chars 16. The suffix " Ack: 42" has 8 chars, so
    // the text is cut to 8 and the result is "Pump 3 f Ack: 42". When the suffix alone reaches
    // max_chars, the suffix itself is cut and no text remains.
    const std::string suffix = " Ack: " + std::to_string(ref);
    if (suffix.size() >= max_chars)
        return suffix.substr(0, max_chars);
    std::string whole(text.substr(0, max_chars - suffix.size()));
    return whole + suffix;
}

// book_ is declared after clocks_, so clocks_ is already set when the book reads its file in this
// initializer list.
AckDesk::AckDesk(const AckPlan &plan, const AlertSink &sink, FloodGuard *guard, ClockSource clocks)
    : plan_(plan), sink_(sink), guard_(guard), clocks_(std::move(clocks)),
      book_(plan.settings.alerts_path, clocks_())
{
    // Copied once here, because the book reads its file only in its constructor.
    counts_.skipped_records = book_.skipped();
    if (!book_.alerts().empty())
        console_print(Stream::out, "\nOpen alerts kept from the last run: %zu\n",
                      book_.alerts().size());
    if (book_.skipped() > 0)
        console_print(Stream::err, "%s: %zu unreadable records skipped\n",
                      plan.settings.alerts_path.c_str(), book_.skipped());
}

std::size_t AckDesk::admit(const AckPolicy &policy, const GuardedAlert &alert,
                           const AlertSink &sink, const char *path_prefix,
                           const char *recipient_list, const char *text, AlertNote *note)
{
    // Resolved before the lock and stored as sent_to, so later replies are matched against exactly
    // these numbers.
    Recipients recipients = recipients_of(sink, daemonkit::text_or_empty(recipient_list));
    if (!policy.acknowledge)
        return admit_alert(guard_, alert, sink, path_prefix, std::move(recipients), text, note);
    OpenAlert opened;
    opened.source = source_of(sink.origin);
    opened.prefix = daemonkit::text_or_empty(path_prefix);
    opened.text = daemonkit::text_or_empty(text);
    opened.sent_to = recipients;
    // Steps are copied only when the policy escalates; otherwise step_ms stays 0 and the alert
    // just waits for a reply.
    if (policy.escalates()) {
        opened.steps = policy.escalate_to;
        // Example: escalate_after 30 with the default minute_ms 60000 gives step_ms 1800000.
        opened.step_ms = policy.escalate_after_min * plan_.settings.minute_ms;
    }
    uint32_t ref = 0;
    {
        std::lock_guard lock(mutex_);
        ref = book_.open(std::move(opened), clocks_());
        // 0 means the book is full or no reference is free; the alert still goes out, just without
        // " Ack: N".
        if (ref == 0)
            ++counts_.without_reference;
    }
    if (ref == 0)
        return admit_alert(guard_, alert, sink, path_prefix, std::move(recipients), text, note);
    const std::string sent =
        with_reference(daemonkit::text_or_empty(text), ref, kAlertTextSize - 1);
    // The tap's note carries the same text as the SMS, reference included.
    if (note) {
        note->text = sent;
        note->ref = ref;
    }
    const std::size_t queued =
        admit_alert(guard_, alert, sink, path_prefix, std::move(recipients), sent.c_str(), note);
    // Nobody got the alert (all held or suppressed), so it is closed again: no recipient could
    // answer it, and it would otherwise stay open and escalate.
    if (queued == 0) {
        std::lock_guard lock(mutex_);
        book_.close(ref);
    }
    return queued;
}

ReplyOutcome AckDesk::take_reply(std::string_view file)
{
    ReplyOutcome outcome = ReplyOutcome::unreadable;
    OpenAlert closed;
    std::string replier;
    // Parsing runs outside the lock; only the book lookup and the close need it.
    const std::optional<IncomingSms> sms = parse_incoming_sms(file);
    std::optional<uint32_t> ref;
    if (sms)
        ref = parse_ack_text(sms->text, plan_.settings.word);
    {
        std::lock_guard lock(mutex_);
        if (!sms) {
            outcome = ReplyOutcome::unreadable;
        } else if (!ref) {
            outcome = ReplyOutcome::not_an_ack;
        } else if (const OpenAlert *alert = book_.find(*ref); !alert) {
            outcome = ReplyOutcome::unknown_reference;
        } else {
            // The sender must be one of the numbers alerted so far, compared with same_telephone
            // rather than ==. replier keeps the number as the book stores it.
            const auto sender = std::find_if(
                alert->sent_to.begin(), alert->sent_to.end(),
                [&](const std::string &number) { return same_telephone(number, sms->from); });
            if (sender == alert->sent_to.end()) {
                outcome = ReplyOutcome::stranger;
            } else {
                replier = *sender;
                // close() moves the record into `closed`, so the confirmation can be sent after
                // the lock is released.
                book_.close(*ref, &closed);
                ++counts_.acknowledged;
                outcome = ReplyOutcome::acknowledged;
            }
        }
        // Every outcome is counted, the unreadable ones included.
        ++counts_.replies[static_cast<int>(outcome)];
    }
    if (outcome == ReplyOutcome::acknowledged)
        send_acknowledgement(closed, replier, replier);
    // Other messages (status reports, chatter) are only counted: the folder
    // may hold many, and a restart reads them again.
    else if (outcome == ReplyOutcome::unknown_reference || outcome == ReplyOutcome::stranger)
        console_print(
            Stream::out, "\nReply from %s changes nothing (%s); it stays in the incoming folder\n",
            printable_sender(sms).c_str(), reply_outcome_names[static_cast<int>(outcome)]);
    return outcome;
}

bool AckDesk::acknowledge(uint32_t ref, const std::string &by)
{
    OpenAlert closed;
    {
        std::lock_guard lock(mutex_);
        // A reference already closed, by a reply or an earlier ack, returns false and sends no
        // second confirmation.
        if (!book_.close(ref, &closed))
            return false;
        ++counts_.acknowledged;
    }
    // With no replier, the confirmation goes to the alerted numbers in their stored order.
    send_acknowledgement(closed, by, {});
    return true;
}

// The one who replied gets it as the confirmation, everyone else alerted so
// far learns who took the alarm.
void AckDesk::send_acknowledgement(const OpenAlert &alert, const std::string &by,
                                   const std::string &replier)
{
    console_print(Stream::out, "\nAlert %u acknowledged by %s\n", alert.ref, by.c_str());
    const std::string text = "Alert " + std::to_string(alert.ref) + " acknowledged by " + by + ".";
    // The replier comes first, then each number in sent_to not yet listed (compared as exact
    // strings), so nobody gets the confirmation twice.
    Recipients told;
    if (!replier.empty())
        told.push_back(replier);
    for (const std::string &number : alert.sent_to)
        if (std::find(told.begin(), told.end(), number) == told.end())
            told.push_back(number);
    const Clocks now = clocks_();
    AlertNote note = note_about(alert, AlertKind::acknowledgement, text, now.wall_ms);
    note.by = by;
    // The note is only passed on when a tap exists to receive it.
    AlertNote *described = sink_.tap ? &note : nullptr;
    const std::string point = "alert " + std::to_string(alert.ref);
    const std::size_t queued =
        admit_alert(guard_, guarded(point, "acknowledged", now.wall_ms, Holdoff::exempt), sink_,
                    alert.prefix.c_str(), std::move(told), text.c_str(), described);
    // Acknowledged from the router's side with nobody to tell: the fleet
    // still hears of it.
    if (queued == 0 && sink_.tap) {
        // Recipients are cleared because no SMS carried this text before the note goes to the tap
        // directly.
        note.recipients.clear();
        sink_.tap->alert_handed_over(note);
    }
}

void AckDesk::escalate_due()
{
    // Copies are collected under the lock and sent after it, because `advanced` points into the
    // book's map.
    struct Step {
        OpenAlert alert;
        Recipients recipients;
    };
    std::vector<Step> steps;
    const Clocks now = clocks_();
    {
        std::lock_guard lock(mutex_);
        // due() returns only alerts still escalating, so steps_done indexes an existing step.
        for (const uint32_t ref : book_.due(now.mono_ms)) {
            const OpenAlert *alert = book_.find(ref);
            Recipients recipients = recipients_of(sink_, alert->steps[alert->steps_done]);
            // Written down before the SMS go out: a crash now loses this
            // step rather than sending it twice.
            if (const OpenAlert *advanced = book_.advance(ref, recipients, now)) {
                steps.push_back({*advanced, std::move(recipients)});
                ++counts_.escalations;
            }
        }
    }
    for (Step &step : steps) {
        const OpenAlert &alert = step.alert;
        // steps_done is already incremented, so it is the 1-based number of the step just taken:
        // the first escalation prints and sends "Escalation 1: ".
        console_print(Stream::out,
                      "\nAlert %u not acknowledged: escalation %zu to %zu recipient%s\n", alert.ref,
                      alert.steps_done, step.recipients.size(),
                      daemonkit::plural(step.recipients.size()));
        const std::string lead = "Escalation " + std::to_string(alert.steps_done) + ": ";
        const std::string text =
            lead + with_reference(alert.text, alert.ref, kAlertTextSize - 1 - lead.size());
        AlertNote note = note_about(alert, AlertKind::escalation, text, now.wall_ms);
        note.step = alert.steps_done;
        const std::string point = "alert " + std::to_string(alert.ref);
        const std::string status = "escalation " + std::to_string(alert.steps_done);
        // The result is not checked: the step is already written down, and the alert stays open
        // for a reply or the next step whatever was queued.
        admit_alert(guard_, guarded(point, status, now.wall_ms, Holdoff::exempt), sink_,
                    alert.prefix.c_str(), std::move(step.recipients), text.c_str(),
                    sink_.tap ? &note : nullptr);
    }
}

std::vector<OpenAlert> AckDesk::open_alerts() const
{
    // Returns copies, so the caller can read them without holding the lock.
    std::lock_guard lock(mutex_);
    std::vector<OpenAlert> alerts;
    for (const auto &entry : book_.alerts())
        alerts.push_back(entry.second);
    return alerts;
}

AckDesk::Counts AckDesk::counts() const
{
    std::lock_guard lock(mutex_);
    Counts counts = counts_;
    // open and write_error are taken from the book at call time, not kept in counts_.
    counts.open = book_.alerts().size();
    counts.write_error = book_.write_error();
    return counts;
}
