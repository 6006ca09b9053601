// The acknowledgement desk: the one owner of the open alerts. It gives an
// alert its reference as the alert goes out, takes the replies that
// acknowledge one, sends the confirmation and the escalation steps, and
// answers the ubus methods `alerts` and `ack`. Its SMS go through the same
// admission (flood guard) and queue as every alert; its MQTT messages
// through the sink's tap.
//
// Threads: admit() runs on the IEC subscriber thread and on the main thread
// (Modbus, test alerts); everything else on the main thread. One lock guards
// the book; no SMS is handed over while it is held.
#pragma once

#include "ack/ack_config.h"
#include "ack/alert_book.h"
#include "ack/escalation.h"
#include "protection/flood_guard.h"
#include "spool/alert_queue.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

enum class ReplyOutcome {
    acknowledged,      // the alert is acknowledged; the file is moved away
    unreadable,        // not a received SMS (no sender, no end of the headers)
    not_an_ack,        // a text that is not the word and a reference
    unknown_reference, // no open alert has that reference (wrong, or acknowledged already)
    stranger,          // the sender did not receive that alert
    count
};

// Names in the status reply, same order.
extern const char *const reply_outcome_names[static_cast<int>(ReplyOutcome::count)];

// The alert text `text` with " Ack: <ref>" at its end, cut before the
// reference where the whole would exceed `max_chars`.
std::string with_reference(std::string_view text, uint32_t ref, std::size_t max_chars);

class AckDesk
{
  public:
    using ClockSource = std::function<Clocks()>;

    // `plan` says which alerts get a reference and where the book is kept
    // (read now). The desk's own SMS (confirmations, escalations) go to
    // `sink`, through `guard` when given; both must outlive the desk.
    AckDesk(const AckPlan &plan, const AlertSink &sink, FloodGuard *guard, ClockSource clocks);
    AckDesk(const AckDesk &) = delete;
    AckDesk &operator=(const AckDesk &) = delete;

    // admit_alert (protection/admission.h) with a reference when `policy`
    // asks for acknowledgement: the alert is opened, its text gets
    // " Ack: N", and it is closed again when no recipient got it (all held
    // or suppressed). Without a free reference it goes out without one.
    std::size_t admit(const AckPolicy &policy, const GuardedAlert &alert, const AlertSink &sink,
                      const char *path_prefix, const char *recipient_list, const char *text,
                      AlertNote *note);

    // One incoming file's bytes: acknowledges the alert when the file is a
    // reply from one of its recipients with the word and its reference.
    ReplyOutcome take_reply(std::string_view file);

    // Acknowledges `ref` from the router's side (ubus); `by` names who.
    // False when no open alert has that reference.
    bool acknowledge(uint32_t ref, const std::string &by);

    // Sends every escalation step that is due now.
    void escalate_due();

    std::vector<OpenAlert> open_alerts() const;

    struct Counts {
        std::array<uint64_t, static_cast<int>(ReplyOutcome::count)> replies{};
        uint64_t acknowledged = 0;      // by reply and over ubus
        uint64_t escalations = 0;       // steps taken
        uint64_t without_reference = 0; // sent without one: the book was full
        std::size_t open = 0;
        std::size_t skipped_records = 0; // unreadable records of the file at the start
        std::string write_error;         // the file cannot be written (empty: fine)
    };
    Counts counts() const;

    const AckSettings &settings() const { return plan_.settings; }
    // The policy of a rule by its record; null when it asks for none.
    const AckPolicy *rule_policy(const void *rule) const { return plan_.rule_policy(rule); }

  private:
    void send_acknowledgement(const OpenAlert &alert, const std::string &by,
                              const std::string &replier);

    const AckPlan plan_;
    const AlertSink sink_;
    FloodGuard *const guard_;
    const ClockSource clocks_;
    mutable std::mutex mutex_;
    AlertBook book_;
    Counts counts_;
};
