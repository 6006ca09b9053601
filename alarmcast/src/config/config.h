// Configuration of alarmcast: the UCI package "alarmcast" mapped onto the
// lists iec_rules and sms_targets (records.h).
#pragma once

#include "config/records.h"
#include "mqtt/mqtt_config.h"
#include "protection/protection_config.h"

#include "daemonkit/config_audit.h"

#include <cstddef>
#include <string>
#include <vector>

// Loads the package "alarmcast" from `config_path` (libuci's default
// directory when null) into iec_rules and sms_targets. When the package
// cannot be loaded it prints "Error getting configuration file" (no line
// feed) and leaves both lists empty. Everything loaded lives until the
// process ends (or until unload_configuration).
void load_configuration(const char *config_path);

// Prints every SMS target's outgoing path and every rule's address, type
// identifier and recipients on standard output, in list order.
void print_configuration();

// Releases what load_configuration made and empties the lists. The daemon
// never calls it; tests that load several packages in one process do.
void unload_configuration();

// The IEC path's spool prefix: the outgoing_path of the last SMS target of
// `targets` (sms_targets in the daemon), or `default_prefix` when there is
// none or it has none.
const char *iec_spool_prefix(const list_head &targets, const char *default_prefix);

// Settings of the last `alarmcast` section of `targets` (sms_targets in the
// daemon), each with its default when there is no section or it has no such
// option.
// Bound of the intake queue: `queue_limit` if it is a number from 1 to
// 100000, else kDefaultQueueLimit (alert_queue.h).
std::size_t configured_queue_limit(const list_head &targets);
// False when the last section that sets `log_messages` turns it off: the
// received IEC messages and Modbus notifications are then not printed.
bool configured_log_messages(const list_head &targets);
// The SMS daemon's sent and failed directories: `sent_path` and
// `failed_path`, or smstools3's /var/spool/sms/sent and /var/spool/sms/failed.
const char *smsd_sent_dir(const list_head &targets);
const char *smsd_failed_dir(const list_head &targets);

// The flood protection options, each taken from the last `alarmcast`
// section that sets it, checked (protection_config.h).
ProtectionConfig protection_configuration();

// What the configuration makes of one rule: the address its `ioa` names
// (0 when unset), whether it is matched at all, and the warnings about it.
struct RuleReading {
    int address = 0;
    bool ioa_usable = true; // the ioa is unset or names an address
    bool active = false;
    std::vector<std::string> problems;
};
RuleReading read_rule(const IecRule &rule);

// Numbers of the recipient list `list` that the spool writer will write to.
std::size_t usable_recipient_count(const char *list);

// The options of the last `mqtt` section (all null without one).
MqttOptions mqtt_options();

// True when load_configuration could load the package.
bool configuration_loaded();

// Adds the warnings about the loaded package: what libucimap passed over
// (unknown options, values not taken, lists, unknown section types other
// than the init script's "service"), bad numbers and flags of the
// `alarmcast` sections and of the flood protection, rules that are not
// active (an ioa or type_id that cannot be used) or write no SMS, and
// recipients the spool writer will skip.
void audit_configuration(daemonkit::Warnings &warnings);
