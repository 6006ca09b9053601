// Options of acknowledgement and escalation. A rule (`iec_to_gsm`) asks for
// a reference with `acknowledge '1'` and may name escalation steps
// (`escalate_after` minutes, `list escalate_to`, one recipient list or group
// per step); the `alarmcast` section does the same for the Modbus alerts and
// names smstools3's incoming folder, the folder replies are moved to, the
// file of open alerts and the acknowledgement word. Everything is off
// unless some `acknowledge` is on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The option texts of one rule or of the `alarmcast` section (null when
// absent; escalate_to in list order).
struct AckPolicyOptions {
    const char *acknowledge = nullptr;
    const char *escalate_after = nullptr; // minutes
    std::vector<std::string> escalate_to;
};

struct AckPolicy {
    bool acknowledge = false;
    int64_t escalate_after_min = 0; // 0: no escalation
    std::vector<std::string> escalate_to;

    bool escalates() const { return escalate_after_min > 0 && !escalate_to.empty(); }
};

// Checks one policy; `where` names its section in the warnings. Escalation
// without acknowledge, a step list without escalate_after (or the other way
// round) and a bad number are warnings, and escalation stays off.
AckPolicy read_ack_policy(const AckPolicyOptions &options, const std::string &where,
                          std::vector<std::string> &warnings);

// The `alarmcast` section's options besides its policy (null when absent).
struct AckDeskOptions {
    const char *ack_word = nullptr;
    const char *incoming_path = nullptr;
    const char *handled_path = nullptr;
    const char *alerts_path = nullptr;
};

struct AckSettings {
    bool enabled = false; // some rule or the Modbus path asks for acknowledgement
    std::string word = "ACK";
    std::string incoming_path = "/var/spool/sms/incoming";
    std::string handled_path = "/var/spool/sms/acknowledged";
    std::string alerts_path = "/etc/alarmcast/open_alerts";
    int64_t minute_ms = 60000; // what escalate_after counts in
    AckPolicy modbus;          // for the alerts of the Modbus path
};

// What the configuration asks of acknowledgement, read once at start: the
// policy of every rule that asks for a reference (keyed by the rule's
// record), that of the Modbus alerts, and the desk's settings.
struct AckPlan {
    AckSettings settings;
    std::map<const void *, AckPolicy> rules;

    // The policy of the rule whose record is `rule`; null when it asks for
    // no acknowledgement.
    const AckPolicy *rule_policy(const void *rule) const
    {
        const auto found = rules.find(rule);
        return found == rules.end() ? nullptr : &found->second;
    }
};

// Longest escalate_after: a week.
constexpr long kMaxEscalateAfterMinutes = 10080;

// Checks the section's options; `enabled` is left to the caller. A bad word
// or path is a warning and the default applies.
AckSettings read_ack_settings(const AckDeskOptions &options, std::vector<std::string> &warnings);

// The start-up listing's lines about acknowledgement (each "\n<line>\n");
// empty when it is off.
std::string ack_listing(const AckSettings &settings);
