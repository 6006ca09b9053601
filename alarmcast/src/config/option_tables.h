// The option tables of the package "alarmcast" for daemonkit's configuration
// mapper (daemonkit/config_map.h): what each section type takes, which
// values go out by SMS (recipients, texts) and how they are checked.
#pragma once

#include "daemonkit/config_map.h"

// The options of an `iec_to_gsm` section, in table order.
enum class RuleOption {
    name,
    ioa,
    type_id,
    notification_recipient,
    text_0,
    text_1,
    text_2,
    text_3,
    station,
    common_address,
    acknowledge,
    escalate_after,
    escalate_to,
    count
};

// The options of an `iec_link` section, in table order.
enum class LinkRuleOption {
    name,
    station,
    notification_recipient,
    text_lost,
    text_restored,
    delay,
    acknowledge,
    escalate_after,
    escalate_to,
    count
};

// The options of an `alarmcast` section, in table order.
enum class TargetOption {
    name,
    outgoing_path,
    queue_limit,
    log_messages,
    iec_endpoint,
    sent_path,
    failed_path,
    sms_limit,
    sms_limit_window,
    digest_parts,
    chatter_holdoff,
    iec_silence_timeout,
    modbus_silence_timeout,
    silence_recipient,
    acknowledge,
    escalate_after,
    escalate_to,
    ack_word,
    incoming_path,
    handled_path,
    alerts_path,
    count
};

// Why one recipient of an alarmcast list cannot be used, or empty: a telephone
// number as daemonkit checks it, or a group reference ("@name"), whose group
// is checked with the groups.
std::string alarmcast_recipient_problem(std::string_view recipient);

const daemonkit::PackageRule &alarmcast_package_rule();
