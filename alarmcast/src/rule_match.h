// IEC rule matching: turns one spontaneous information object into SMS
// files for every configured rule that watches it.
#pragma once

#include "iec_point_sink.h"
#include "records.h"

class FloodGuard;

// Status text of `rule` for `value` of an object of type `type_id`: text_0
// and text_1 for the single-point types, text_0 to text_3 for the
// double-point types; null for any other type, value or an unset text.
const char *select_status_text(const IecRule *rule, const char *type_id, int value);

class RuleMatcher final : public IecPointSink
{
  public:
    // `rules` (a list of IecRule) and `spool_prefix` must outlive the
    // matcher and stay unchanged; both threads may read them.
    // `guard`, when given (rate limit or hold-off configured), decides per
    // recipient and must outlive the matcher too.
    RuleMatcher(const list_head &rules, const char *spool_prefix, FloodGuard *guard = nullptr)
        : rules_(rules), spool_prefix_(spool_prefix), guard_(guard)
    {
    }

    // Serves every rule, in list order, whose type_id equals `type_id` and
    // whose ioa equals `address`: formats its alert text and writes one SMS
    // file per recipient. Returns when all files are written.
    void match_iec_point(const char *type_id, int address, int value) override;

  private:
    void serve_rule(const IecRule &rule, int value) const;

    const list_head &rules_;
    const char *spool_prefix_;
    FloodGuard *guard_;
};
