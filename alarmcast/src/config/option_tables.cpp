/*
 * Builds the option tables that daemonkit's configuration mapper uses for the alarmcast package:
 * one OptionRule array per section type, joined into section rules and one package rule. The
 * helpers plain, recipient_list and sms_text make the usual entry shapes. Static asserts keep the
 * rule, link and target tables as long as their option enums, which list the options in table
 * order. Recipient lists are checked by alarmcast_recipient_problem, which accepts group
 * references and passes every other recipient to daemonkit's number check.
 */
#include "config/option_tables.h"

#include "daemonkit/config_recipients.h"

using daemonkit::OptionRule;
using daemonkit::ValueKind;

namespace
{

// Longest `name` and paths taken; a longer one is not taken.
constexpr std::size_t kNameMax = 32;
constexpr std::size_t kOutgoingPathMax = 64;
constexpr std::size_t kSmsdPathMax = 128;

// Checked by their own readers (rule reading, flood protection, MQTT,
// acknowledgement), which word their warnings: the table only names them.
constexpr OptionRule plain(const char *name, std::size_t max_length = 0)
{
    return {.name = name, .kind = ValueKind::text, .max_length = max_length};
}

constexpr OptionRule recipient_list(const char *name)
{
    // Each item of the list is checked on its own by alarmcast_recipient_problem, so a list may
    // mix numbers and "@name" group references.
    return {.name = name,
            .kind = ValueKind::items,
            .check = alarmcast_recipient_problem,
            .note = daemonkit::national_number_note};
}

constexpr OptionRule sms_text(const char *name)
{
    return {.name = name, .kind = ValueKind::text, .note = daemonkit::sms_text_note};
}

const OptionRule kRuleOptions[] = {
    plain("name", kNameMax),
    plain("ioa"),
    plain("type_id"),
    recipient_list("notification_recipient"),
    sms_text("text_0"),
    sms_text("text_1"),
    sms_text("text_2"),
    sms_text("text_3"),
    plain("station"),
    plain("common_address"),
    plain("acknowledge"),
    plain("escalate_after"),
    recipient_list("escalate_to"),
};
// If an option is added to the table but not to RuleOption (or to the enum but not the table), the
// build fails here instead of the indices going out of step.
static_assert(std::size(kRuleOptions) == static_cast<std::size_t>(RuleOption::count));

const OptionRule kLinkRuleOptions[] = {
    plain("name", kNameMax), plain("station"),          recipient_list("notification_recipient"),
    sms_text("text_lost"),   sms_text("text_restored"), plain("delay"),
    plain("acknowledge"),    plain("escalate_after"),   recipient_list("escalate_to"),
};
static_assert(std::size(kLinkRuleOptions) == static_cast<std::size_t>(LinkRuleOption::count));

// Only queue_limit and log_messages are checked by the table itself: queue_limit must be a whole
// number from 1 to 100000 and falls back to "2000", and log_messages is a flag that falls back to
// "1".
const OptionRule kTargetOptions[] = {
    plain("name", kNameMax),
    plain("outgoing_path", kOutgoingPathMax),
    {.name = "queue_limit", .kind = ValueKind::whole, .fallback = "2000", .range = {1, 100000}},
    {.name = "log_messages", .kind = ValueKind::flag, .fallback = "1"},
    plain("iec_endpoint"),
    plain("sent_path", kSmsdPathMax),
    plain("failed_path", kSmsdPathMax),
    plain("sms_limit"),
    plain("sms_limit_window"),
    plain("digest_parts"),
    plain("chatter_holdoff"),
    plain("iec_silence_timeout"),
    plain("modbus_silence_timeout"),
    recipient_list("silence_recipient"),
    plain("acknowledge"),
    plain("escalate_after"),
    recipient_list("escalate_to"),
    plain("ack_word"),
    plain("incoming_path"),
    plain("handled_path"),
    plain("alerts_path"),
};

static_assert(std::size(kTargetOptions) == static_cast<std::size_t>(TargetOption::count));

const OptionRule kGroupOptions[] = {recipient_list("number")};

// Only password differs from a plain text: it is marked secret.
const OptionRule kMqttOptions[] = {
    plain("enabled"),
    plain("host"),
    plain("port"),
    plain("client_id"),
    plain("username"),
    {.name = "password", .kind = ValueKind::text, .secret = true},
    plain("tls"),
    plain("ca_file"),
    plain("cert_file"),
    plain("key_file"),
    plain("topic_prefix"),
    plain("keepalive"),
    plain("status_interval"),
    plain("outbox_limit"),
    plain("outbox_path"),
};

// Each pair maps a UCI section type to its option table.
const daemonkit::SectionRule kSections[] = {
    {"alarmcast", kTargetOptions},      {"iec_to_gsm", kRuleOptions},
    {"iec_link", kLinkRuleOptions},     {"mqtt", kMqttOptions},
    {"recipient_group", kGroupOptions},
};
// The init script's section.
const char *const kOtherTypes[] = {"service"};
// Sections of the types in kOtherTypes are named to the mapper beside the mapped sections.
const daemonkit::PackageRule kPackageRule{kSections, kOtherTypes};

} // namespace

std::string alarmcast_recipient_problem(std::string_view recipient)
{
    // For example "@ops" is accepted here, while a lone "@" is one character long and goes on to
    // daemonkit's number check.
    if (recipient.starts_with('@') && recipient.size() > 1)
        return {};
    return daemonkit::recipient_problem(recipient);
}

const daemonkit::PackageRule &alarmcast_package_rule()
{
    // Returns a namespace-scope object, so the reference stays valid for the whole run.
    return kPackageRule;
}
