// IEC rule matching: turns one spontaneous information object into alerts
// for every configured rule that watches it.
#pragma once

#include "config/records.h"
#include "iec/iec_point_sink.h"
#include "spool/alert_queue.h"

#include <cstddef>
#include <string_view>

class AckDesk;
class FloodGuard;

// True when `rule` watches `point`: the rule is active, its type_id and
// address are the point's, and its station and common address, where set,
// are those the publisher gave (a point without them matches no rule that
// names them).
bool rule_watches(const IecRule &rule, const IecPoint &point);

// What goes in front of the alert text of a point of doubtful quality:
// "INVALID: ", "NOT TOPICAL: ", "INVALID, NOT TOPICAL: ", or "".
const char *quality_mark(const IecPoint &point);

// Status text of `rule` for `value` of an object of type `type_id`: text_0
// and text_1 for the single-point types, text_0 to text_3 for the
// double-point types (iec_types.h); null for any other type, value or an
// unset text.
const char *select_status_text(const IecRule *rule, const char *type_id, int value);

class RuleMatcher final : public IecPointSink
{
  public:
    // `rules` (a list of IecRule), `spool_prefix` and what `sink` refers to
    // must outlive the matcher and stay unchanged; both threads may read
    // them. `guard`, when given (rate limit or hold-off configured), decides
    // per recipient and must outlive the matcher too. `desk`, when given
    // (some rule asks for acknowledgement), gives the alerts of those rules
    // their reference and must outlive the matcher as well.
    RuleMatcher(const list_head &rules, const char *spool_prefix, const AlertSink &sink,
                FloodGuard *guard = nullptr, AckDesk *desk = nullptr)
        : rules_(rules), spool_prefix_(spool_prefix), sink_(sink), guard_(guard), desk_(desk)
    {
    }

    // Serves every rule that watches `point` (rule_watches), in list order:
    // formats its alert text with the time now (the time the event was
    // received) and queues one alert per recipient. A point of invalid or not
    // topical quality is alarmed all the same, its text marked in front
    // (quality_mark).
    void match_iec_point(const IecPoint &point) override { serve_point(point); }
    // The same; returns the number of alerts queued. `text_prefix` goes in
    // front of each alert text ("TEST: " for a test alert).
    std::size_t serve_point(const IecPoint &point, const char *text_prefix = "") const;

  private:
    std::size_t serve_rule(const IecRule &rule, const IecPoint &point,
                           const char *text_prefix) const;

    const list_head &rules_;
    const char *spool_prefix_;
    AlertSink sink_;
    FloodGuard *guard_;
    AckDesk *desk_;
};

// The first rule of `rules` in list order whose name is exactly `name` (a
// name with a zero byte in it names no rule); null if none.
const IecRule *find_rule(const list_head &rules, std::string_view name);
