// Builds lists of rules and SMS targets by hand, as the configuration would,
// for a RuleMatcher under test.
#pragma once

#include "config/records.h"
#include "iec/iec_point_sink.h"
#include "iec/iec_types.h"

#include <deque>
#include <string>

// A point as a publisher of the original contract sends it: type, address
// and value, nothing more.
inline IecPoint plain_point(const char *type_id, int address, int value)
{
    IecPoint point;
    point.type_id = type_id;
    point.address = address;
    point.value = value;
    return point;
}

struct RuleSpec {
    const char *type_id = nullptr;
    int ioa = 0;
    const char *recipients = nullptr;
    const char *texts[4] = {nullptr, nullptr, nullptr, nullptr};
};

class ConfiguredRules
{
  public:
    ConfiguredRules() = default;
    ConfiguredRules(const ConfiguredRules &) = delete;
    ConfiguredRules &operator=(const ConfiguredRules &) = delete;

    IecRule &add_rule(const RuleSpec &spec)
    {
        IecRule &rule = rules_.emplace_back();
        rule.name = "rule";
        rule.type_id = spec.type_id;
        rule.address = spec.ioa;
        rule.active = find_iec_type(spec.type_id) != nullptr;
        rule.notification_recipient = spec.recipients;
        rule.text_0 = spec.texts[0];
        rule.text_1 = spec.texts[1];
        rule.text_2 = spec.texts[2];
        rule.text_3 = spec.texts[3];
        list_add_tail(&rule.list, &rules);
        return rule;
    }

    void add_target(const char *outgoing_path)
    {
        SmsTarget &target = targets_.emplace_back();
        target.name = "spool";
        target.outgoing_path = outgoing_path;
        list_add_tail(&target.list, &targets);
    }

    list_head rules = LIST_HEAD_INIT(rules);
    list_head targets = LIST_HEAD_INIT(targets);

  private:
    std::deque<IecRule> rules_;
    std::deque<SmsTarget> targets_;
};
