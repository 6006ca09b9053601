/*
 * Turns the raw option texts of the mqtt section into checked settings, collecting one warning per
 * problem instead of failing. read_mqtt reads the options in an order the defaults depend on:
 * enabled and host first, then TLS, whose value picks the default port. The client id comes before
 * the topic prefix, because the default prefix is built from it; credentials, timing and the
 * outbox follow. Checker holds the warning list and parses numbers and booleans, while text_option
 * and file_option screen strings for length and control characters. The uplink is enabled only
 * when enabled is true and a host survived the checks.
 */
#include "mqtt/mqtt_config.h"

#include "daemonkit/console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{

constexpr std::size_t kMaxHostChars = 253; // a DNS name
constexpr std::size_t kMaxClientIdChars = 128;
constexpr std::size_t kMaxCredentialChars = 256;
constexpr std::size_t kMaxTopicPrefixChars = 200;
constexpr std::size_t kMaxPathChars = 255;

class Checker
{
  public:
    // Keeps a reference, so the warnings vector must outlive the checker; read_mqtt passes a
    // member of the config it returns.
    explicit Checker(std::vector<std::string> &warnings) : warnings_(warnings) {}

    void report(const std::string &line) { warnings_.push_back("mqtt " + line); }

    // A whole decimal number within [minimum, maximum], or `fallback` with a
    // warning that names it.
    long number(const char *name, const char *text, long minimum, long maximum, long fallback)
    {
        if (!text)
            return fallback;
        const std::string head = std::string(name) + " '" + text + "' ";
        const std::string tail = ": " + std::to_string(fallback) + " used";
        // Only digits are allowed, so signs, blanks and an empty text are refused before strtol
        // runs; for example, '-5' and ' 80' both give the fallback.
        const std::size_t digits = std::strspn(text, "0123456789");
        if (!*text || digits != std::strlen(text)) {
            report(head + "is not a whole number" + tail);
            return fallback;
        }
        // errno is cleared so that ERANGE reflects only this conversion. A text of too many digits
        // overflows long and is reported as too large.
        errno = 0;
        const long value = std::strtol(text, nullptr, 10);
        if (errno == ERANGE || value > maximum) {
            report(head + "is too large (at most " + std::to_string(maximum) + ")" + tail);
            return fallback;
        }
        // Example: port '0' with minimum 1 gives "port '0' is too small (at least 1): 1883 used".
        if (value < minimum) {
            report(head + "is too small (at least " + std::to_string(minimum) + ")" + tail);
            return fallback;
        }
        return value;
    }

    // UCI's spellings of a boolean; `fallback` with a warning for others.
    bool flag(const char *name, const char *text, bool fallback)
    {
        if (!text)
            return fallback;
        // Words are matched exactly and case-sensitively, so 'Yes' or 'TRUE' are not booleans
        // here.
        static const char *const yes[] = {"1", "yes", "on", "true", "enabled"};
        static const char *const no[] = {"0", "no", "off", "false", "disabled"};
        for (const char *word : yes)
            if (std::strcmp(text, word) == 0)
                return true;
        for (const char *word : no)
            if (std::strcmp(text, word) == 0)
                return false;
        report(std::string(name) + " '" + text + "' is not a boolean: " + (fallback ? "1" : "0") +
               " used");
        return fallback;
    }

  private:
    std::vector<std::string> &warnings_;
};

bool has_control_character(const std::string &text)
{
    // Bytes below 0x20 and DEL count as control characters. Bytes of 0x80 and above do not, so
    // UTF-8 texts pass.
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A text option: kept when it is short enough and free of control characters;
// `secret` keeps the value out of the warning.
std::string text_option(Checker &checker, const char *name, const char *text, std::size_t maximum,
                        bool secret = false)
{
    if (!text)
        return {};
    std::string value = text;
    // For a secret, only the option's name appears in the warning, never its value.
    const std::string shown = secret ? std::string(name) : std::string(name) + " '" + value + "'";
    // The length is counted in bytes, as size() counts them.
    if (value.size() > maximum) {
        checker.report(shown + " is longer than " + std::to_string(maximum) +
                       " characters: not used");
        return {};
    }
    if (has_control_character(value)) {
        checker.report(shown + " contains a control character: not used");
        return {};
    }
    return value;
}

// A file TLS needs: reported when the daemon cannot read it now (it is still
// tried at each connection: a file system may be mounted later).
std::string file_option(Checker &checker, const char *name, const char *text, bool tls)
{
    std::string path = text_option(checker, name, text, kMaxPathChars);
    // An absent or refused value stays empty and is never checked on disk.
    if (path.empty())
        return path;
    if (!tls)
        checker.report(std::string(name) + " is set but tls is off: not used");
    else if (access(path.c_str(), R_OK) != 0)
        checker.report(std::string(name) + " '" + path +
                       "' cannot be read: " + std::strerror(errno));
    // The path is kept even when it cannot be read now. With tls off it is kept here too, but
    // read_tls clears it.
    return path;
}

// Publishing needs a topic without wildcards, and a prefix that does not end
// in a separator (which would give an empty level).
bool usable_prefix(const std::string &prefix)
{
    // Example: 'home/' and 'home/+' are refused, while 'home/router' is kept.
    return !prefix.empty() && prefix.size() <= kMaxTopicPrefixChars &&
           prefix.find_first_of("+#") == std::string::npos && prefix.back() != '/' &&
           !has_control_character(prefix);
}

void read_identity(const MqttOptions &options, const std::string &host_name, Checker &checker,
                   MqttSettings &out)
{
    // An empty host name falls back to a fixed id, so the client id is never empty.
    const std::string fallback = host_name.empty() ? "alarmcast" : host_name;
    out.client_id = text_option(checker, "client_id", options.client_id, kMaxClientIdChars);
    // An option that is present but empty gets its own warning, because text_option returns empty
    // for it without one.
    if (options.client_id && !*options.client_id)
        checker.report("client_id is empty: the host name used");
    if (out.client_id.empty()) {
        out.client_id = fallback;
        // OpenWrt's default host name: every router that kept it would take
        // the others' connection away at the broker.
        if (fallback == "OpenWrt")
            checker.report("client_id is the default host name 'OpenWrt', which other routers "
                           "share: set client_id (or the host name) to one of this router's own");
    }

    // Built from the final client id, so a fallback id also changes the default topic prefix.
    const std::string default_prefix = "alarmcast/" + out.client_id;
    out.topic_prefix =
        text_option(checker, "topic_prefix", options.topic_prefix, kMaxTopicPrefixChars);
    // An unusable prefix is cleared and replaced by the default below. A prefix that text_option
    // already emptied (too long, or with a control character) also ends up with the default.
    if (options.topic_prefix && !out.topic_prefix.empty() && !usable_prefix(out.topic_prefix)) {
        checker.report("topic_prefix '" + out.topic_prefix +
                       "' is no topic to publish to (wildcard, or a '/' at its end): " +
                       default_prefix + " used");
        out.topic_prefix.clear();
    }
    if (out.topic_prefix.empty())
        out.topic_prefix = default_prefix;
}

void read_credentials(const MqttOptions &options, Checker &checker, MqttSettings &out)
{
    out.username = text_option(checker, "username", options.username, kMaxCredentialChars);
    out.password = text_option(checker, "password", options.password, kMaxCredentialChars, true);
    // A password on its own is dropped rather than sent with an empty username.
    if (!out.password.empty() && out.username.empty()) {
        checker.report("password is set without username: not used");
        out.password.clear();
    }
}

void read_tls(const MqttOptions &options, Checker &checker, MqttSettings &out)
{
    out.tls = checker.flag("tls", options.tls, false);
    // The files are checked even with tls off, so the "tls is off" warnings appear; they are
    // cleared just below.
    out.ca_file = file_option(checker, "ca_file", options.ca_file, out.tls);
    out.cert_file = file_option(checker, "cert_file", options.cert_file, out.tls);
    out.key_file = file_option(checker, "key_file", options.key_file, out.tls);
    if (!out.tls) {
        out.ca_file.clear();
        out.cert_file.clear();
        out.key_file.clear();
        return;
    }
    // A client certificate and key only work as a pair, so one without the other clears both. For
    // example, cert_file set with key_file empty reports "cert_file is set without key_file".
    if (out.cert_file.empty() != out.key_file.empty()) {
        checker.report(std::string(out.cert_file.empty() ? "key_file" : "cert_file") +
                       " is set without " + (out.cert_file.empty() ? "cert_file" : "key_file") +
                       ": no client certificate used");
        out.cert_file.clear();
        out.key_file.clear();
    }
}

void read_outbox(const MqttOptions &options, Checker &checker, MqttSettings &out)
{
    out.outbox_limit = static_cast<std::size_t>(
        checker.number("outbox_limit", options.outbox_limit, 1, kMaxOutboxLimit, 1000));
    out.outbox_path = text_option(checker, "outbox_path", options.outbox_path, kMaxPathChars);
    // A relative path would depend on the working directory, so only absolute paths are used.
    if (!out.outbox_path.empty() && out.outbox_path[0] != '/') {
        checker.report("outbox_path '" + out.outbox_path +
                       "' is not an absolute path: the outbox stays in memory");
        out.outbox_path.clear();
        return;
    }
    // Reported now; still tried later (a directory may be made after the start).
    const std::string dir = out.outbox_path.substr(0, out.outbox_path.rfind('/') + 1);
    // For an absolute path, rfind finds the last '/', so '/tmp/x/out' gives the directory
    // '/tmp/x/'. With an empty path, npos + 1 wraps to 0 and dir is empty, but the check is
    // skipped then.
    if (!out.outbox_path.empty() && access(dir.c_str(), W_OK) != 0)
        checker.report("outbox_path '" + out.outbox_path + "': directory " + dir +
                       " cannot be written: " + std::strerror(errno));
}

} // namespace

MqttConfig read_mqtt(const MqttOptions &options, const std::string &host_name)
{
    MqttConfig config;
    config.present = options.present;
    Checker checker(config.warnings);
    MqttSettings &out = config.settings;
    const bool wanted = checker.flag("enabled", options.enabled, false);
    out.host = text_option(checker, "host", options.host, kMaxHostChars);
    // A host containing a blank is dropped, which turns the uplink off below.
    if (out.host.find(' ') != std::string::npos) {
        checker.report("host '" + out.host + "' contains a blank: not used");
        out.host.clear();
    }
    // TLS is read before the port because it picks the default port: 8883 with TLS, 1883 without.
    read_tls(options, checker, out);
    out.port =
        static_cast<int>(checker.number("port", options.port, 1, 65535, out.tls ? 8883 : 1883));
    read_identity(options, host_name, checker, out);
    read_credentials(options, checker, out);
    out.keepalive_s = static_cast<int>(
        checker.number("keepalive", options.keepalive, kMinKeepalive, kMaxKeepalive, 60));
    // 0 is allowed here and means no periodic status.
    out.status_interval_s = static_cast<int>(
        checker.number("status_interval", options.status_interval, 0, kMaxStatusInterval, 60));
    read_outbox(options, checker, out);

    // At most one note is added: either enabled without a usable host, or a host set while the
    // uplink is not enabled.
    if (wanted && out.host.empty())
        checker.report("is enabled without a usable host: uplink off");
    else if (!wanted && options.host)
        checker.report("host is set but enabled is not '1': uplink off");
    out.enabled = wanted && !out.host.empty();
    return config;
}

std::string mqtt_listing(const MqttConfig &config)
{
    const MqttSettings &s = config.settings;
    std::string text;
    // Each line is framed by newlines, in the listing's format.
    const auto line = [&](const std::string &content) { text += "\n" + content + "\n"; };
    if (s.enabled) {
        std::string link = "MQTT uplink: " + s.host + ":" + std::to_string(s.port) +
                           (s.tls ? " with TLS" : "") + ", client id " + s.client_id + ", topics " +
                           s.topic_prefix + "/alert and /status";
        if (!s.username.empty())
            link += ", user " + s.username + (s.password.empty() ? "" : " with password");
        line(link);
        line("MQTT outbox: at most " + std::to_string(s.outbox_limit) + " alert" +
             daemonkit::plural(s.outbox_limit) +
             (s.outbox_path.empty() ? " in memory" : ", kept in " + s.outbox_path));
    }
    return text;
}
