/*
 * Turns the mapped alarmcast UCI package into checked settings and operator warnings: IEC and link
 * rule readings, protection, recipient groups, the acknowledgement plan and the spool directories.
 * AlarmcastConfig maps the package once, pairs the records with mapped sections to fill in
 * recipient lists, and stores each IEC rule's address, common address and active flag from
 * read_rule; its getters read the records again on each call. The free functions over the target
 * list take their value from the last target section, or from the last one that sets an option, or
 * else use a built-in default. audit collects the warnings of all these readers into one list.
 */
#include "config/config.h"

#include "config/option_tables.h"
#include "config/records.h"
#include "spool/spool_writer.h"

#include "iec/iec_types.h"
#include "recipients.h"
#include "spool/alert_queue.h"

#include "daemonkit/console.h"
#include "daemonkit/number_syntax.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;
using daemonkit::text_or_empty;

namespace
{

// The message has no line feed of its own.
// Information object addresses take three octets on the wire.
constexpr daemonkit::NumberSpec kIoaSpec{0, 16777215, true};
// A queue limit is accepted from 1 to 100000; anything else gives kDefaultQueueLimit.
constexpr daemonkit::NumberSpec kQueueLimitSpec{1, 100000};
// Common addresses take two octets; 0 is not used.
constexpr daemonkit::NumberSpec kCommonAddressSpec{1, 65535};
// iecwatch's station names are 1 to 63 characters.
constexpr std::size_t kStationNameMax = 63;
// Delay of an iec_link rule, seconds: at once up to a day.
constexpr daemonkit::NumberSpec kLinkDelaySpec{0, 86400};

// Why `station` (set) cannot name a station, or "" when it can.
std::string station_problem(const char *station)
{
    // The caller passes a non-null station. The name is refused when it is empty or longer than 63
    // characters.
    if (*station && std::strlen(station) <= kStationNameMax)
        return {};
    return std::string("station '") + station + "' is not a station name (1 to 63 characters)";
}

// A leading-zero `ioa` written only with octal digits keeps the octal
// reading that older packages of this daemon relied on ("010" is 8), so
// that no installed rule silently moves to another address.
std::optional<int> octal_address(const char *text)
{
    // Example: "010" gives 8, "0" alone gives nothing because it has no second character, and "09"
    // gives nothing, so the caller reads it as decimal 9. Read in octal, a string of digits is
    // never larger than the same digits read in decimal, which already passed kIoaSpec, so the
    // value fits an int.
    if (text[0] != '0' || !text[1] || std::strspn(text, "01234567") != std::strlen(text))
        return std::nullopt;
    return static_cast<int>(std::strtol(text, nullptr, 8));
}

} // namespace

// Checks the ioa, the scope (station and common address) and the type_id of one rule
// independently, collecting a problem text for each failure; the rule is active only when none of
// the three makes it unusable.
RuleReading read_rule(const IecRule &rule)
{
    RuleReading reading;
    const std::string where = std::string("rule '") + text_or_empty(rule.name) + "'";
    bool &ioa_usable = reading.ioa_usable;
    if (rule.ioa) {
        const daemonkit::WholeNumber number = daemonkit::parse_whole_number(rule.ioa, kIoaSpec);
        if (number.verdict != daemonkit::NumberVerdict::valid) {
            ioa_usable = false;
            reading.problems.push_back(where + " is not active: ioa '" + rule.ioa + "' " +
                                       daemonkit::number_problem(number, kIoaSpec));
        } else if (number.leading_zero) {
            const std::optional<int> octal = octal_address(rule.ioa);
            reading.address = octal ? *octal : static_cast<int>(number.value);
            reading.problems.push_back(
                where + ": ioa '" + rule.ioa + "' has a leading zero: read as " +
                (octal ? "octal" : "decimal") + ", address " + std::to_string(reading.address) +
                "; write it without the leading zero");
        } else {
            reading.address = static_cast<int>(number.value);
        }
    }
    bool scope_usable = true;
    // station_problem is called again to build the message; it gives the same text both times.
    if (rule.station && !station_problem(rule.station).empty()) {
        scope_usable = false;
        reading.problems.push_back(where + " is not active: " + station_problem(rule.station));
    }
    if (rule.common_address) {
        const daemonkit::WholeNumber number =
            daemonkit::parse_whole_number(rule.common_address, kCommonAddressSpec);
        if (number.verdict == daemonkit::NumberVerdict::valid) {
            reading.ca = static_cast<int>(number.value);
        } else {
            // An invalid common address makes the scope unusable as well, so the rule is inactive.
            scope_usable = reading.ca_usable = false;
            reading.problems.push_back(where + " is not active: common_address '" +
                                       rule.common_address + "' " +
                                       daemonkit::number_problem(number, kCommonAddressSpec));
        }
    }
    bool type_usable = false;
    // A missing or empty type_id, or one that find_iec_type does not know, leaves type_usable
    // false and so deactivates the rule.
    if (!rule.type_id || !*rule.type_id)
        reading.problems.push_back(where + " is not active: it has no type_id and can never match");
    else if (!find_iec_type(rule.type_id))
        reading.problems.push_back(where + " is not active: type_id '" + rule.type_id +
                                   "' is not an IEC 60870-5-101/104 type identifier: the rule "
                                   "can never match");
    else
        type_usable = true;
    // Several checks can fail at once, each adding its own problem text, so one rule can produce
    // several messages.
    reading.active = ioa_usable && type_usable && scope_usable;
    return reading;
}

LinkRuleReading read_link_rule(const IecLinkRule &rule)
{
    LinkRuleReading reading;
    const std::string where = std::string("iec_link '") + text_or_empty(rule.name) + "'";
    // An invalid station deactivates a link rule. An invalid delay only adds a problem and leaves
    // delay_ms as it was.
    if (rule.station && !station_problem(rule.station).empty()) {
        reading.active = false;
        reading.problems.push_back(where + " is not active: " + station_problem(rule.station));
    }
    if (rule.delay) {
        const daemonkit::WholeNumber number =
            daemonkit::parse_whole_number(rule.delay, kLinkDelaySpec);
        if (number.verdict == daemonkit::NumberVerdict::valid)
            reading.delay_ms = number.value * 1000;
        else
            reading.problems.push_back(where + ": delay '" + rule.delay + "' " +
                                       daemonkit::number_problem(number, kLinkDelaySpec) +
                                       ": the default 60 applies");
    }
    if (rule.text_lost)
        reading.text_lost = rule.text_lost;
    if (rule.text_restored)
        reading.text_restored = rule.text_restored;
    // A link rule without a usable recipient stays active; it only gets a problem text.
    if (usable_recipient_count(rule.notification_recipient) == 0)
        reading.problems.push_back(where + " has no recipient: it writes no SMS");
    return reading;
}

// The records are initialised before the file check, so they are set up even when the package
// cannot be loaded.
AlarmcastConfig::AlarmcastConfig(const char *config_path) : file_(config_path, "alarmcast")
{
    alarmcast_records_init(&records_);
    if (!file_.get()) {
        console_write(Stream::out, "Error getting configuration file");
        return;
    }
    map(file_.get());
    // Only this constructor checks for repeated sections; the one taking a package does not.
    daemonkit::warn_repeated_sections(config_path, "alarmcast", mapped_);
}

// Maps a package the caller supplies; no file is opened here.
AlarmcastConfig::AlarmcastConfig(uci_package *package)
{
    alarmcast_records_init(&records_);
    map(package);
}

// The records go before the context that holds the package they point into.
AlarmcastConfig::~AlarmcastConfig()
{
    ucimap_cleanup(&records_.map);
}

void AlarmcastConfig::map(uci_package *package)
{
    // take_recipient_lists needs both the parsed records and mapped_, so it runs after both are
    // filled.
    ucimap_parse(&records_.map, package);
    package_ = package;
    mapped_ = daemonkit::map_package(package, alarmcast_package_rule());
    take_recipient_lists();
    IecRule *rule;
    // Only the address, the common address and the active flag are stored on each record; the
    // problem texts are dropped here and produced again by audit and print.
    list_for_each_entry(rule, &records_.iec_rules, list)
    {
        const RuleReading reading = read_rule(*rule);
        rule->address = reading.address;
        rule->ca = reading.ca;
        rule->active = reading.active;
    }
}

namespace
{

// The value in force of `option`, or null when it has none.
template <class Option>
const char *value_or_null(const daemonkit::MappedSection &section, Option option)
{
    // The pointer points into mapped_'s own string, so a record field set from it stays valid only
    // while mapped_ is unchanged.
    return section[option].set ? section[option].text.c_str() : nullptr;
}

} // namespace

// Both walk the same package in file order, so the n-th record of a type is
// the n-th section of that type.
void AlarmcastConfig::take_recipient_lists()
{
    const std::vector<const daemonkit::MappedSection *> rules =
        std::as_const(mapped_).of_type("iec_to_gsm");
    std::size_t at = 0;
    IecRule *rule;
    list_for_each_entry(rule, &records_.iec_rules, list)
    {
        // When there are more records than mapped sections of the type, the extra records keep the
        // value they already had.
        if (at < rules.size())
            rule->notification_recipient =
                value_or_null(*rules[at++], RuleOption::notification_recipient);
    }
    const std::vector<const daemonkit::MappedSection *> links =
        std::as_const(mapped_).of_type("iec_link");
    at = 0;
    IecLinkRule *link;
    list_for_each_entry(link, &records_.iec_link_rules, list)
    {
        if (at < links.size())
            link->notification_recipient =
                value_or_null(*links[at++], LinkRuleOption::notification_recipient);
    }
    const std::vector<const daemonkit::MappedSection *> targets =
        std::as_const(mapped_).of_type("alarmcast");
    at = 0;
    SmsTarget *target;
    list_for_each_entry(target, &records_.sms_targets, list)
    {
        // For sections of type alarmcast, the list taken is silence_recipient.
        if (at < targets.size())
            target->silence_recipient =
                value_or_null(*targets[at++], TargetOption::silence_recipient);
    }
}

// One write per record: the subscriber thread's lines may come between
// records, never inside one.
void AlarmcastConfig::print() const
{
    const SmsTarget *target;
    list_for_each_entry(target, &records_.sms_targets, list)
    {
        console_print(Stream::out, "\nOutgoing path is %s\n", text_or_empty(target->outgoing_path));
    }
    // Listed only when configured: the default needs no line.
    const char *endpoint = configured_iec_endpoint(records_.sms_targets, nullptr);
    // The fallback is null, so endpoint stays null unless some section sets a usable one.
    if (endpoint)
        console_print(Stream::out, "\nIEC publisher endpoint is %s\n", endpoint);
    const IecRule *rule;
    list_for_each_entry(rule, &records_.iec_rules, list)
    {
        // An ioa that does not convert is listed as written.
        char address[16];
        // 16 bytes hold any int in decimal, sign included (at most 11 characters and the
        // terminator).
        snprintf(address, sizeof address, "%d", rule->address);
        const char *ioa = read_rule(*rule).ioa_usable ? address : rule->ioa;
        // A rule limited to a station or common address says so after the
        // lines every rule has.
        char scope[128] = "";
        // Example: station "north" writes "station north\n", so used is 14 and the common address
        // line goes after it. %.63s keeps used at 72 at most, which leaves room in the 128 bytes.
        int used = 0;
        if (rule->station)
            used = snprintf(scope, sizeof scope, "station %.63s\n", rule->station);
        if (rule->common_address)
            snprintf(scope + used, sizeof scope - used, "common address %s\n",
                     rule->common_address);
        console_print(Stream::out, "\nioa %s\ntype_id %s\nnotification recipient %s\n%s", ioa,
                      text_or_empty(rule->type_id), text_or_empty(rule->notification_recipient),
                      scope);
    }
    const IecLinkRule *link;
    list_for_each_entry(link, &records_.iec_link_rules, list)
    {
        // The delay shown is the one read_link_rule settled on, so an invalid delay is listed as
        // its default.
        const LinkRuleReading reading = read_link_rule(*link);
        console_print(Stream::out, "\nIEC link rule %s: station %s, after %lld s, to %s\n",
                      text_or_empty(link->name), link->station ? link->station : "(every station)",
                      static_cast<long long>(reading.delay_ms / 1000),
                      text_or_empty(link->notification_recipient));
    }
    console_write(Stream::out, protection_listing(protection()).c_str());
    // Groups are listed only when at least one recipient_group section exists, since
    // recipient_groups returns null otherwise.
    if (const std::unique_ptr<RecipientGroups> groups = recipient_groups())
        console_write(Stream::out, groups_listing(*groups).c_str());
    // ack_plan gets no warning list here, so its problems are dropped.
    console_write(Stream::out, ack_listing(ack_plan().settings).c_str());
}

// If the last section sets no outgoing_path, the default is returned even when an earlier section
// set one.
const char *iec_spool_prefix(const list_head &targets, const char *default_prefix)
{
    if (list_empty(&targets))
        return default_prefix;
    const SmsTarget *target = list_last_entry(&targets, SmsTarget, list);
    return target->outgoing_path ? target->outgoing_path : default_prefix;
}

namespace
{

const SmsTarget *last_target(const list_head &targets)
{
    return list_empty(&targets) ? nullptr : list_last_entry(&targets, SmsTarget, list);
}

} // namespace

std::size_t configured_queue_limit(const list_head &targets)
{
    const SmsTarget *target = last_target(targets);
    // Example: a queue_limit of "500" on the last section gives 500; "0", "abc" or no value gives
    // kDefaultQueueLimit. Earlier sections are not looked at.
    if (!target || !target->queue_limit)
        return kDefaultQueueLimit;
    const daemonkit::WholeNumber number =
        daemonkit::parse_whole_number(target->queue_limit, kQueueLimitSpec);
    return number.verdict == daemonkit::NumberVerdict::valid
               ? static_cast<std::size_t>(number.value)
               : kDefaultQueueLimit;
}

bool configured_log_messages(const list_head &targets)
{
    bool log = true;
    const SmsTarget *target;
    list_for_each_entry(target, &targets, list)
    {
        // Unlike the settings taken from the last section, every section that sets log_messages
        // counts, in order; a value parse_flag cannot read keeps what earlier sections gave,
        // starting from true.
        if (target->log_messages)
            log = daemonkit::parse_flag(target->log_messages).value_or(log);
    }
    return log;
}

namespace
{

// An endpoint ZeroMQ can connect a subscriber to: a transport it has on the
// router and something after it.
bool usable_endpoint(const char *endpoint)
{
    for (const char *transport : {"tcp://", "ipc://"})
        if (std::strncmp(endpoint, transport, std::strlen(transport)) == 0 &&
            endpoint[std::strlen(transport)] != '\0')
            return true;
    return false;
}

} // namespace

const char *configured_iec_endpoint(const list_head &targets, const char *fallback,
                                    daemonkit::Warnings *warnings)
{
    // The last usable endpoint wins, and an unusable one does not clear an earlier usable one.
    // With no warning list, unusable endpoints are skipped without a message.
    const char *endpoint = fallback;
    const SmsTarget *target;
    list_for_each_entry(target, &targets, list)
    {
        if (!target->iec_endpoint)
            continue;
        if (usable_endpoint(target->iec_endpoint))
            endpoint = target->iec_endpoint;
        else if (warnings)
            warnings->push_back(std::string("section '") + text_or_empty(target->name) +
                                "': iec_endpoint '" + target->iec_endpoint +
                                "' is not a tcp:// or ipc:// endpoint, ignored");
    }
    return endpoint;
}

const char *smsd_sent_dir(const list_head &targets)
{
    const SmsTarget *target = last_target(targets);
    // These defaults apply when the last section leaves the path unset.
    return target && target->sent_path ? target->sent_path : "/var/spool/sms/sent";
}

const char *smsd_failed_dir(const list_head &targets)
{
    const SmsTarget *target = last_target(targets);
    return target && target->failed_path ? target->failed_path : "/var/spool/sms/failed";
}

ProtectionConfig AlarmcastConfig::protection() const
{
    ProtectionOptions options;
    // Each option takes the value of the last section that sets it.
    const auto take = [](const char *&option, const char *value) {
        if (value)
            option = value;
    };
    const SmsTarget *target;
    list_for_each_entry(target, &records_.sms_targets, list)
    {
        take(options.sms_limit, target->sms_limit);
        take(options.sms_limit_window, target->sms_limit_window);
        take(options.digest_parts, target->digest_parts);
        take(options.chatter_holdoff, target->chatter_holdoff);
        take(options.iec_silence_timeout, target->iec_silence_timeout);
        take(options.modbus_silence_timeout, target->modbus_silence_timeout);
        take(options.silence_recipient, target->silence_recipient);
    }
    return read_protection(options);
}

std::size_t usable_recipient_count(const char *list)
{
    std::size_t usable = 0;
    // A null list counts as empty; only numbers that recipient_will_be_skipped lets through are
    // counted.
    for (const std::string &number : split_recipients(text_or_empty(list)))
        usable += recipient_will_be_skipped(number.c_str()) ? 0 : 1;
    return usable;
}

MqttOptions AlarmcastConfig::mqtt_options() const
{
    MqttOptions options;
    // Without an mqtt section the default-constructed options are returned; otherwise the values
    // of the last section are taken and present is set.
    if (list_empty(&records_.mqtt_sections))
        return options;
    const mqtt_section *s = list_last_entry(&records_.mqtt_sections, mqtt_section, list);
    options.present = true;
    options.enabled = s->enabled;
    options.host = s->host;
    options.port = s->port;
    options.client_id = s->client_id;
    options.username = s->username;
    options.password = s->password;
    options.tls = s->tls;
    options.ca_file = s->ca_file;
    options.cert_file = s->cert_file;
    options.key_file = s->key_file;
    options.topic_prefix = s->topic_prefix;
    options.keepalive = s->keepalive;
    options.status_interval = s->status_interval;
    options.outbox_limit = s->outbox_limit;
    options.outbox_path = s->outbox_path;
    return options;
}

namespace
{

// The entries of a UCI list option, in order (none when it is unset).
std::vector<std::string> list_items(const ucimap_list *list)
{
    std::vector<std::string> items;
    // An unset list gives an empty vector, and null items are passed over.
    for (int i = 0; list && i < list->n_items; ++i)
        if (list->item[i].s)
            items.emplace_back(list->item[i].s);
    return items;
}

// Every recipient list of the package with the section it comes from.
std::vector<std::pair<std::string, std::string>> recipient_lists(const alarmcast_records &records)
{
    std::vector<std::pair<std::string, std::string>> lists;
    // A section's one list and its escalation steps.
    const auto add = [&lists](const std::string &where, const char *list,
                              const ucimap_list *steps) {
        // A section's main list comes first, then each escalate_to entry, all tagged with the same
        // label so that a warning names its section. For target sections the main list is
        // silence_recipient.
        lists.emplace_back(where, text_or_empty(list));
        for (const std::string &step : list_items(steps))
            lists.emplace_back(where, step);
    };
    const IecRule *rule;
    list_for_each_entry(rule, &records.iec_rules, list)
    {
        add(std::string("rule '") + text_or_empty(rule->name) + "'", rule->notification_recipient,
            rule->escalate_to);
    }
    const IecLinkRule *link;
    list_for_each_entry(link, &records.iec_link_rules, list)
    {
        add(std::string("iec_link '") + text_or_empty(link->name) + "'",
            link->notification_recipient, link->escalate_to);
    }
    const SmsTarget *target;
    list_for_each_entry(target, &records.sms_targets, list)
    {
        add(std::string("section '") + text_or_empty(target->name) + "'", target->silence_recipient,
            target->escalate_to);
    }
    return lists;
}

// Groups without numbers or with entries a group cannot hold, and
// references to groups that do not exist.
void audit_groups(const alarmcast_records &records, const RecipientGroups *groups,
                  daemonkit::Warnings &warnings)
{
    const recipient_group *group;
    list_for_each_entry(group, &records.recipient_groups, list)
    {
        const std::string where =
            std::string("recipient group '") + text_or_empty(group->name) + "'";
        for (const std::string &entry : list_items(group->number))
            for (const std::string &number : split_recipients(entry)) {
                // A group entry may hold several numbers, which split_recipients separates.
                // Example: an entry "@ops" names a group and is reported and ignored.
                if (!number.empty() && number[0] == '@')
                    warnings.push_back(where + ": '" + number +
                                       "' names a group; a group holds numbers only, ignored");
                else if (recipient_will_be_skipped(number.c_str()))
                    warnings.push_back(where + ": recipient '" + number +
                                       "' contains a line break and will be skipped");
            }
    }
    // Empty groups can only be found when groups were built, that is when recipient_group sections
    // exist.
    if (groups)
        for (const auto &[name, numbers] : groups->all())
            if (numbers.empty())
                warnings.push_back("recipient group '" + name + "' has no number");
    // With no recipient_group sections at all, every group reference in any list is reported.
    for (const auto &[where, list] : recipient_lists(records))
        for (const std::string &name : group_references(list))
            if (!groups || !groups->find(name))
                warnings.push_back(where + ": recipient group '" + name +
                                   "' does not exist (no recipient_group section of that "
                                   "name): nobody gets its SMS");
}

} // namespace

std::unique_ptr<RecipientGroups> AlarmcastConfig::recipient_groups() const
{
    // Returns null when no recipient_group section exists, so every caller checks before using the
    // result.
    if (list_empty(&records_.recipient_groups))
        return nullptr;
    auto groups = std::make_unique<RecipientGroups>();
    const recipient_group *group;
    list_for_each_entry(group, &records_.recipient_groups, list)
    {
        groups->add(text_or_empty(group->name), list_items(group->number));
    }
    return groups;
}

AckPlan AlarmcastConfig::ack_plan(daemonkit::Warnings *warnings) const
{
    daemonkit::Warnings ignored;
    // Problems go to the caller's list when there is one, else to a local list that is dropped on
    // return.
    daemonkit::Warnings &problems = warnings ? *warnings : ignored;
    AckPlan plan;
    // The policy of one rule's record, when it sets any of the options.
    const auto take_rule = [&](const void *record, const std::string &where,
                               const char *acknowledge, const char *escalate_after,
                               const ucimap_list *escalate_to) {
        // A rule that sets none of the three options gets no entry. A rule whose policy reads as
        // not acknowledging is also left out.
        if (!acknowledge && !escalate_after && !escalate_to)
            return;
        const AckPolicy policy = read_ack_policy(
            {acknowledge, escalate_after, list_items(escalate_to)}, where, problems);
        if (policy.acknowledge)
            plan.rules[record] = policy;
    };
    const IecRule *rule;
    list_for_each_entry(rule, &records_.iec_rules, list)
    {
        take_rule(rule, std::string("rule '") + text_or_empty(rule->name) + "'", rule->acknowledge,
                  rule->escalate_after, rule->escalate_to);
    }
    const IecLinkRule *link;
    list_for_each_entry(link, &records_.iec_link_rules, list)
    {
        take_rule(link, std::string("iec_link '") + text_or_empty(link->name) + "'",
                  link->acknowledge, link->escalate_after, link->escalate_to);
    }
    AckPolicyOptions modbus;
    AckDeskOptions desk;
    const auto take = [](const char *&option, const char *value) {
        if (value)
            option = value;
    };
    const SmsTarget *target;
    list_for_each_entry(target, &records_.sms_targets, list)
    {
        take(modbus.acknowledge, target->acknowledge);
        take(modbus.escalate_after, target->escalate_after);
        // A later section's escalate_to list replaces an earlier one whole; the lists are not
        // merged.
        if (target->escalate_to)
            modbus.escalate_to = list_items(target->escalate_to);
        take(desk.ack_word, target->ack_word);
        take(desk.incoming_path, target->incoming_path);
        take(desk.handled_path, target->handled_path);
        take(desk.alerts_path, target->alerts_path);
    }
    plan.settings = read_ack_settings(desk, problems);
    plan.settings.modbus = read_ack_policy(modbus, "section alarmcast (Modbus alerts)", problems);
    // Acknowledgement is enabled when Modbus alerts acknowledge or any IEC rule or link rule has a
    // policy.
    plan.settings.enabled = plan.settings.modbus.acknowledge || !plan.rules.empty();
    return plan;
}

void AlarmcastConfig::audit(daemonkit::Warnings &warnings) const
{
    // Warnings come in this order: mapping, IEC endpoint, protection, groups, acknowledgement, IEC
    // rules, link rules.
    warnings.insert(warnings.end(), mapped_.warnings.begin(), mapped_.warnings.end());
    // Called only for its warnings; the endpoint it returns is dropped.
    configured_iec_endpoint(records_.sms_targets, "", &warnings);
    const ProtectionConfig protection_config = protection();
    warnings.insert(warnings.end(), protection_config.warnings.begin(),
                    protection_config.warnings.end());
    audit_groups(records_, recipient_groups().get(), warnings);
    // Called only for its warnings; the plan it returns is dropped.
    ack_plan(&warnings);
    const IecRule *rule;
    list_for_each_entry(rule, &records_.iec_rules, list)
    {
        const RuleReading reading = read_rule(*rule);
        warnings.insert(warnings.end(), reading.problems.begin(), reading.problems.end());
        // For IEC rules, the recipient check here is that the list splits into nothing; link rules
        // get their recipient problem from read_link_rule instead.
        if (split_recipients(daemonkit::text_or_empty(rule->notification_recipient)).empty())
            warnings.push_back(std::string("rule '") + rule->name +
                               "' has no recipient: it writes no SMS");
    }
    const IecLinkRule *link;
    list_for_each_entry(link, &records_.iec_link_rules, list)
    {
        const LinkRuleReading reading = read_link_rule(*link);
        warnings.insert(warnings.end(), reading.problems.begin(), reading.problems.end());
    }
}

daemonkit::Warnings spool_directory_warnings(const std::vector<std::string> &prefixes)
{
    daemonkit::Warnings warnings;
    std::vector<std::string> seen;
    for (const std::string &prefix : prefixes) {
        const std::size_t slash = prefix.rfind('/');
        // Example: "/var/spool/sms/outgoing/x" gives "/var/spool/sms/outgoing", "/x" gives "/"
        // because the slash is at position 0, and "x" with no slash gives ".".
        const std::string dir =
            slash == std::string::npos ? "." : prefix.substr(0, slash ? slash : 1);
        // Each directory is checked once, even when several prefixes share it.
        if (std::find(seen.begin(), seen.end(), dir) != seen.end())
            continue;
        seen.push_back(dir);
        struct stat info {
        };
        // stat follows symbolic links, so a link to a directory counts as a directory. access
        // checks with the real user and group IDs, and needs both write and search permission.
        if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            warnings.push_back("the spool directory '" + dir +
                               "' does not exist: no SMS file can be written until it does");
        else if (access(dir.c_str(), W_OK | X_OK) != 0)
            warnings.push_back("the spool directory '" + dir + "' cannot be written (" +
                               std::strerror(errno) + "): no SMS file can be written until it can");
    }
    return warnings;
}
