/*
 * Connects the flood guard and the two silence watchdogs to the daemon. The constructor creates
 * each only when its setting is on; start arms timer_ with kTickMs when any protection is
 * configured. tick writes the digests that are due and checks both watchdogs. Digests and watchdog
 * alerts enter the same spool queue as other alerts, and the tap hears of each one queued. flush
 * drains every held alert at a stop, until a deadline, and prints the per-recipient counts.
 */
#include "protection/flood_protection.h"

#include "protection/admission.h"
#include "spool/spool_writer.h"
#include "timestamp.h"

#include "daemonkit/console.h"
#include "daemonkit/ubus_names.h"

#include <cinttypes>
#include <cstdio>
#include <string>

using daemonkit::console_print;
using daemonkit::Stream;

FloodProtection::FloodProtection(const ProtectionSettings &settings, const char *iec_prefix,
                                 const char *modbus_prefix, const AlertSink &sink)
    : settings_(settings), iec_prefix_(iec_prefix), modbus_prefix_(modbus_prefix), sink_(sink)
{
    // Both watchdogs count silence from construction, sharing one start time.
    const int64_t now = monotonic_ms();
    if (settings.guards_alerts())
        guard_ = std::make_unique<FloodGuard>(settings, monotonic_ms);
    if (settings.iec_silence_ms > 0)
        iec_watchdog_ = std::make_unique<SilenceWatchdog>(settings.iec_silence_ms, now);
    if (settings.modbus_silence_ms > 0)
        modbus_watchdog_ = std::make_unique<SilenceWatchdog>(settings.modbus_silence_ms, now);
}

void FloodProtection::start(daemonkit::UbusLink &link)
{
    link_ = &link;
    // No timer is armed when no protection setting is on.
    if (settings_.any())
        timer_.set(kTickMs);
}

void FloodProtection::stop()
{
    timer_.cancel();
    // With link_ null, tick skips the Modbus presence check.
    link_ = nullptr;
}

void FloodProtection::tick()
{
    if (guard_)
        for (const DigestMessage &digest : guard_->take_due_digests())
            write_digest(digest);
    // Any message received counts as a sign of life of the publisher (the
    // subscriber tells the watchdog); the Modbus service counts as present
    // while its object is on the bus.
    if (modbus_watchdog_) {
        uint32_t id = 0;
        // Only a successful lookup (0) of the Modbus data object on a link that is up refreshes
        // the watchdog.
        if (link_ && link_->up() && link_->lookup_id(MODBUS_DATA_OBJECT, &id) == 0)
            modbus_watchdog_->note_activity(monotonic_ms());
    }
    check_watchdog(iec_watchdog_.get(), AlertSource::iec, iec_prefix_);
    check_watchdog(modbus_watchdog_.get(), AlertSource::modbus, modbus_prefix_);
}

void FloodProtection::write_digest(const DigestMessage &digest)
{
    console_print(Stream::out, "\nDigest of %" PRIu64 " held alert%s for %s\n", digest.alerts,
                  daemonkit::plural(digest.alerts), digest.recipient.c_str());
    // "digest" is the source named in the log of written files.
    const bool queued = sink_.queue.push(sink_.origin, digest.path_prefix.c_str(),
                                         digest.recipient.c_str(), digest.text.c_str(), "digest");
    // The tap hears only of digests that were queued.
    if (!queued || !sink_.tap)
        return;
    AlertNote note;
    note.kind = AlertKind::digest;
    note.text = digest.text;
    note.recipients = {digest.recipient};
    // Wall time of the digest itself, not of the alerts it stands for.
    note.received_ms = now_ms();
    note.alerts = digest.alerts;
    sink_.tap->alert_handed_over(note);
}

uint64_t FloodProtection::flush(int64_t deadline_ms)
{
    if (!guard_)
        return 0;
    uint64_t unwritten = 0;
    for (const DigestMessage &digest : guard_->take_all_digests()) {
        // The deadline is checked before each digest. With digests of 5 and 3 alerts and the
        // deadline passing after the first, 3 is returned.
        if (monotonic_ms() < deadline_ms)
            write_digest(digest);
        else
            unwritten += digest.alerts;
    }
    // Printed after take_all_digests, so digested already includes the alerts just drained.
    for (const RecipientCounts &c : guard_->counts())
        console_print(Stream::out,
                      "\nRecipient %s: %" PRIu64 " alert%s sent one by one, %" PRIu64 " in %" PRIu64
                      " digest%s, %" PRIu64 " suppressed\n",
                      c.recipient.c_str(), c.sent, daemonkit::plural(c.sent), c.digested, c.digests,
                      daemonkit::plural(c.digests), c.suppressed);
    if (unwritten > 0)
        console_print(Stream::out, "\n%" PRIu64 " held alert%s could not be written at the stop\n",
                      unwritten, daemonkit::plural(unwritten));
    return unwritten;
}

void FloodProtection::check_watchdog(SilenceWatchdog *watchdog, AlertSource source,
                                     const char *prefix)
{
    if (watchdog)
        raise(watchdog->check(monotonic_ms()), watchdog->timeout_ms(), source, prefix);
}

void FloodProtection::raise(const SilenceWatchdog::Event &event, int64_t timeout_ms,
                            AlertSource watched, const char *path_prefix)
{
    const char *source = watched == AlertSource::iec ? "IEC data" : "Modbus service";
    // Change::none means nothing changed and nothing is raised.
    if (event.change == SilenceWatchdog::Change::none)
        return;
    const bool silent = event.change == SilenceWatchdog::Change::silent;
    // The configured time when it falls silent (the check runs once a
    // second), the silence as it was when it comes back.
    const std::string duration = duration_text(silent ? timeout_ms : event.silence_ms);
    char message[96];
    if (silent)
        snprintf(message, sizeof message, "alarmcast: no %s for %s", source, duration.c_str());
    else
        snprintf(message, sizeof message, "alarmcast: %s again after %s of silence", source,
                 duration.c_str());
    console_print(Stream::out, "\n%s\n", message);
    char timestamp[kTimestampSize];
    format_timestamp(timestamp);
    char text[kAlertTextSize];
    snprintf(text, sizeof text, "Timestamp: %s, %s.", timestamp, message);
    AlertNote note;
    // The note is filled only when there is a tap, and admit_alert gets a pointer to it only then.
    if (sink_.tap) {
        note.kind = AlertKind::silence;
        note.source = watched;
        note.text = text;
        note.received_ms = now_ms();
    }
    const char *state = silent ? "silent" : "back";
    // Exempt from the hold-off, so every change goes out, but the rate limit still applies. The
    // state doubles as the value and as the status shown in a digest.
    const GuardedAlert guarded{.rule = "watchdog",
                               .point = source,
                               .value = state,
                               .status = state,
                               .wall_ms = now_ms(),
                               .holdoff = Holdoff::exempt,
                               .source = "silence watchdog"};
    // Recipients come from the silence_recipients setting, with the prefix of the path that fell
    // silent.
    admit_alert(guard_.get(), guarded, sink_, path_prefix, settings_.silence_recipients.c_str(),
                text, sink_.tap ? &note : nullptr);
}
