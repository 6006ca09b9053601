// IEC rule matching: turns one spontaneous information object into SMS
// files for every configured rule that watches it.
#pragma once

#include "alert_queue.h"

#include <cstddef>

// records.h (ucimap.h) and libubus.h do not mix in one file: the rule record
// is only named here.
struct iec_rule;
typedef struct iec_rule IecRule;

// Status text of `rule` for `value` of an object of type `type_id`: text_0
// and text_1 for the single-point types, text_0 to text_3 for the
// double-point types; null for any other type, value or an unset text.
const char *select_status_text(const IecRule *rule, const char *type_id, int value);

// Serves every rule of iec_rules, in list order, whose type_id equals
// `type_id` and whose ioa equals `address`: formats its alert text with the
// time now (the time the event was received) and queues one alert per
// recipient into `sink`. Returns the number of alerts queued.
std::size_t match_iec_point(const AlertSink &sink, const char *type_id, int address, int value);

// What a rule watches, for callers that do not see the record.
struct RulePoint {
    const char *name;
    const char *type_id; // null when the rule has none
    int ioa;
};

// The first rule in list order whose name is `name`; false if none.
bool find_rule(const char *name, RulePoint &point);
