// Configuration of alarmcast: the UCI package "alarmcast" mapped onto the
// records of records.h, held by one AlarmcastConfig.
#pragma once

#include "ack/ack_config.h"
#include "config/records.h"
#include "mqtt/mqtt_config.h"
#include "protection/protection_config.h"
#include "recipient_groups.h"

#include "daemonkit/config_map.h"
#include "daemonkit/uci_package.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The package "alarmcast", loaded once: the records libucimap makes of it
// and the package they point into. The daemon builds one first in its
// wiring and hands it, or its lists, by reference to whatever reads the
// configuration; nothing else holds configuration state.
//
// Threads: everything is loaded in the constructor, before the daemon
// starts a thread, and only read afterwards; the lists may be walked on
// several threads at once, each walk with a cursor of its own.
//
// Neither copied nor moved: the records link to list heads inside the
// object.
class AlarmcastConfig
{
  public:
    // Loads the package from `config_path` (libuci's default directory when
    // null). When it cannot be loaded it prints "Error getting
    // configuration file" (no line feed), and the lists stay empty.
    explicit AlarmcastConfig(const char *config_path);
    // Maps `package`, which the caller loaded and keeps loaded for the life
    // of this object (the records point at its section names).
    explicit AlarmcastConfig(uci_package *package);
    ~AlarmcastConfig();
    AlarmcastConfig(const AlarmcastConfig &) = delete;
    AlarmcastConfig &operator=(const AlarmcastConfig &) = delete;

    // True when the package could be loaded.
    bool loaded() const { return package_ != nullptr; }
    // The rules and the SMS targets, in configuration file order.
    const list_head &iec_rules() const { return records_.iec_rules; }
    const list_head &sms_targets() const { return records_.sms_targets; }
    const list_head &iec_link_rules() const { return records_.iec_link_rules; }

    // Prints every SMS target's outgoing path and every rule's address,
    // type identifier and recipients on standard output, in list order, then
    // the flood protection in force.
    void print() const;

    // The flood protection options, each taken from the last `alarmcast`
    // section that sets it, checked (protection_config.h).
    ProtectionConfig protection() const;

    // The options of the last `mqtt` section (all null without one).
    MqttOptions mqtt_options() const;

    // The `recipient_group` sections; null when there is none, so that
    // recipient lists are taken exactly as written.
    std::unique_ptr<RecipientGroups> recipient_groups() const;

    // Acknowledgement and escalation: every rule's (`iec_to_gsm` and
    // `iec_link`) `acknowledge`,
    // `escalate_after` and `escalate_to`, the same options of the last
    // `alarmcast` section that sets them for the Modbus alerts, and where
    // replies and open alerts are (ack/ack_config.h). Problems go to
    // `warnings` when given.
    AckPlan ack_plan(daemonkit::Warnings *warnings = nullptr) const;

    // Adds the warnings about the package: those of the option tables
    // (unknown options and section types, values not taken, recipients
    // refused, national numbers, texts the SMS daemon cannot send, sections
    // of one name), of the flood protection, the recipient groups and the
    // acknowledgement, and rules that are not active (an ioa or type_id that
    // cannot be used) or write no SMS.
    void audit(daemonkit::Warnings &warnings) const;

  private:
    void map(uci_package *package);
    // Points the records' recipient lists at the checked lists of mapped_.
    void take_recipient_lists();

    // The package when this object loaded it; freed last.
    daemonkit::UciPackage file_;
    uci_package *package_ = nullptr;
    // The package as the option tables read it (option_tables.h): its
    // warnings, and the recipient lists in force, which the records point at
    // (list lines and commas alike, each recipient checked).
    daemonkit::MappedPackage mapped_;
    alarmcast_records records_;
};

// The IEC path's spool prefix: the outgoing_path of the last SMS target of
// `targets` (AlarmcastConfig::sms_targets in the daemon), or `default_prefix` when there is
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
// The IEC publisher's endpoint: `iec_endpoint` of the last section that
// sets it when it is a "tcp://" or "ipc://" endpoint, else `fallback`.
// Adds a warning for every section whose value cannot be used, when
// `warnings` is given.
const char *configured_iec_endpoint(const list_head &targets, const char *fallback,
                                    daemonkit::Warnings *warnings = nullptr);
// The SMS daemon's sent and failed directories: `sent_path` and
// `failed_path`, or smstools3's /var/spool/sms/sent and /var/spool/sms/failed.
const char *smsd_sent_dir(const list_head &targets);
const char *smsd_failed_dir(const list_head &targets);

// What the configuration makes of one rule: the address its `ioa` names
// (0 when unset), the common address it is limited to, whether it is
// matched at all, and the warnings about it. A `station` or
// `common_address` that cannot name a station's points makes the rule not
// active, as a bad ioa does: it never widens to every station.
struct RuleReading {
    int address = 0;
    bool ioa_usable = true; // the ioa is unset or names an address
    int ca = 0;             // the common address `common_address` names
    bool ca_usable = true;  // common_address is unset or names one
    bool active = false;
    std::vector<std::string> problems;
};
RuleReading read_rule(const IecRule &rule);

// Warnings about the spool directories of `prefixes` (path prefixes of the
// SMS files): one that does not exist or cannot be written now. The writer
// tries again at each alert all the same.
daemonkit::Warnings spool_directory_warnings(const std::vector<std::string> &prefixes);

// What the configuration makes of one `iec_link` section: its delay, its
// texts (the defaults where unset), whether it is used at all, and the
// warnings about it. A bad delay is a warning and the default applies; a
// station that cannot name one makes the rule not active.
struct LinkRuleReading {
    int64_t delay_ms = 60000;
    const char *text_lost = "Communication lost";
    const char *text_restored = "Communication restored";
    bool active = true;
    std::vector<std::string> problems;
};
LinkRuleReading read_link_rule(const IecLinkRule &rule);

// Numbers of the recipient list `list` that the spool writer will write to.
std::size_t usable_recipient_count(const char *list);
