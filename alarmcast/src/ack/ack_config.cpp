/*
 * Turns the raw option texts of a rule or of the `alarmcast` section into checked acknowledgement
 * values. read_ack_policy decides whether a policy acknowledges and escalates, read_ack_settings
 * picks the reply word and the three paths, and ack_listing describes the result for the start-up
 * listing. A bad value adds one line to the caller's `warnings` and leaves the default in place,
 * so nothing here fails outright.
 */
#include "ack/ack_config.h"

#include "ack/reply_parser.h"

#include "daemonkit/number_syntax.h"

namespace
{

// Bounds handed to parse_whole_number for escalate_after: 1 up to kMaxEscalateAfterMinutes.
constexpr daemonkit::NumberSpec kEscalateAfterSpec{1, kMaxEscalateAfterMinutes};
constexpr std::size_t kMaxPathChars = 128;

// A path the daemon may use: absolute, within kMaxPathChars, no line break.
bool usable_path(const std::string &path)
{
    // size() > 1 rejects both the empty string and a lone "/".
    return path.size() > 1 && path[0] == '/' && path.size() <= kMaxPathChars &&
           path.find_first_of("\r\n") == std::string::npos;
}

void take_path(const char *text, const char *option, std::string &path,
               std::vector<std::string> &warnings)
{
    if (!text)
        return;
    if (usable_path(text)) {
        // Trailing slashes are dropped, so "/var/spool/sms/in/" becomes "/var/spool/sms/in" and
        // compares equal to the same folder given without one.
        path = text;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return;
    }
    // On a bad value `path` still holds its default, and the warning names that default as the one
    // in use.
    warnings.push_back(std::string(option) + " '" + text +
                       "' is not an absolute path of at most 128 characters: " + path + " is used");
}

} // namespace

AckPolicy read_ack_policy(const AckPolicyOptions &options, const std::string &where,
                          std::vector<std::string> &warnings)
{
    AckPolicy policy;
    if (options.acknowledge) {
        const std::optional<bool> flag = daemonkit::parse_flag(options.acknowledge);
        if (!flag)
            warnings.push_back(where + ": acknowledge '" + options.acknowledge +
                               "' is not 0 or 1: no acknowledgement");
        // An unreadable flag counts as 0, so the checks below also end without escalation.
        policy.acknowledge = flag.value_or(false);
    }
    // Stays 0 when escalate_after is absent or invalid, which keeps escalation off below even when
    // both options were given.
    int64_t minutes = 0;
    if (options.escalate_after) {
        const daemonkit::WholeNumber number =
            daemonkit::parse_whole_number(options.escalate_after, kEscalateAfterSpec);
        if (number.verdict == daemonkit::NumberVerdict::valid)
            minutes = number.value;
        else
            warnings.push_back(where + ": escalate_after '" + options.escalate_after + "' " +
                               daemonkit::number_problem(number, kEscalateAfterSpec) +
                               ": no escalation");
    }
    // Either escalation option alone counts as a request; without acknowledgement both are dropped
    // with one warning, and the mismatch checks are skipped.
    const bool asks = options.escalate_after || !options.escalate_to.empty();
    if (asks && !policy.acknowledge) {
        warnings.push_back(where + ": escalation needs acknowledge '1': no escalation");
        return policy;
    }
    if (options.escalate_after && options.escalate_to.empty())
        warnings.push_back(where + ": escalate_after without escalate_to: no escalation");
    else if (!options.escalate_after && !options.escalate_to.empty())
        warnings.push_back(where + ": escalate_to without escalate_after: no escalation");
    else if (minutes > 0) {
        // Example: acknowledge '1', escalate_after '30' and escalate_to {"ops"} give
        // escalate_after_min 30 with one step.
        policy.escalate_after_min = minutes;
        policy.escalate_to = options.escalate_to;
    }
    return policy;
}

AckSettings read_ack_settings(const AckDeskOptions &options, std::vector<std::string> &warnings)
{
    AckSettings settings;
    if (options.ack_word) {
        if (usable_ack_word(options.ack_word))
            settings.word = options.ack_word;
        else
            warnings.push_back(std::string("ack_word '") + options.ack_word +
                               "' is not 1 to 16 letters: ACK is used");
    }
    take_path(options.incoming_path, "incoming_path", settings.incoming_path, warnings);
    take_path(options.handled_path, "handled_path", settings.handled_path, warnings);
    take_path(options.alerts_path, "alerts_path", settings.alerts_path, warnings);
    // The comparison runs after trailing slashes are removed, so "/var/spool/sms/incoming/" given
    // as handled_path is caught too.
    if (settings.handled_path == settings.incoming_path) {
        warnings.push_back("handled_path is the incoming folder: /var/spool/sms/acknowledged "
                           "is used");
        settings.handled_path = "/var/spool/sms/acknowledged";
    }
    return settings;
}

std::string ack_listing(const AckSettings &settings)
{
    if (!settings.enabled)
        return {};
    return "\nAcknowledgement by reply: '" + settings.word + " <reference>' read from " +
           settings.incoming_path + ", handled replies moved to " + settings.handled_path +
           ", open alerts kept in " + settings.alerts_path + "\n";
}
