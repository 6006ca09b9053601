// The mqtt section's options: defaults, every kind of bad value and what
// stands in for it, and the password kept out of every text.
#include "mqtt/mqtt_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

// Every config test starts from this valid, enabled section and changes one option, so any warning
// comes from that change alone.
MqttOptions enabled_on(const char *host = "broker.lan")
{
    MqttOptions options;
    options.present = true;
    options.enabled = "1";
    options.host = host;
    return options;
}

// Ends each warning with a newline so a failing expectation shows them all and a substring search
// sees every warning.
std::string all_warnings(const MqttConfig &config)
{
    std::string text;
    for (const std::string &warning : config.warnings)
        text += warning + "\n";
    return text;
}

TEST(MqttConfig, DefaultsFollowTheHostNameAndTls)
{
    // The second argument is the host name: client id, topic prefix "alarmcast/" + client id, and
    // the "/alert" and "/status" topics are all derived from it.
    const MqttConfig plain = read_mqtt(enabled_on(), "rtu-7");
    EXPECT_TRUE(plain.settings.enabled);
    EXPECT_EQ(plain.settings.port, 1883);
    EXPECT_EQ(plain.settings.client_id, "rtu-7");
    EXPECT_EQ(plain.settings.topic_prefix, "alarmcast/rtu-7");
    EXPECT_EQ(plain.settings.alert_topic(), "alarmcast/rtu-7/alert");
    EXPECT_EQ(plain.settings.status_topic(), "alarmcast/rtu-7/status");
    EXPECT_EQ(plain.settings.keepalive_s, 60);
    EXPECT_EQ(plain.settings.status_interval_s, 60);
    EXPECT_EQ(plain.settings.outbox_limit, 1000u);
    EXPECT_TRUE(plain.warnings.empty()) << all_warnings(plain);

    MqttOptions tls = enabled_on();
    tls.tls = "1";
    // Turning TLS on moves the default port from 1883 to 8883.
    EXPECT_EQ(read_mqtt(tls, "rtu-7").settings.port, 8883);
    // No host name at all: a fixed id.
    EXPECT_EQ(read_mqtt(enabled_on(), "").settings.client_id, "alarmcast");
    // The host name every router has out of the box is no identity.
    const MqttConfig shared = read_mqtt(enabled_on(), "OpenWrt");
    // The shared name is still used as the client id, with exactly one warning.
    EXPECT_EQ(shared.settings.client_id, "OpenWrt");
    ASSERT_EQ(shared.warnings.size(), 1u);
    EXPECT_NE(shared.warnings[0].find("which other routers share"), std::string::npos);
    MqttOptions own = enabled_on();
    own.client_id = "rtu-7";
    // A client id set by hand silences that warning.
    EXPECT_TRUE(read_mqtt(own, "OpenWrt").warnings.empty());
}

// One row of the bad-value table: set changes one option of a valid section, holds checks the
// resulting settings, and warning, when not null, is a substring of the expected warning.
struct Case {
    const char *what;
    std::function<void(MqttOptions &)> set;
    std::function<bool(const MqttSettings &)> holds;
    const char *warning; // part of the one warning expected; null: none
};

TEST(MqttConfig, BadValuesAreReportedAndReplaced)
{
    // Bounds traced by the rows: port 1..65535, otherwise 1883; keepalive at least 5, otherwise
    // 60; status interval 0 or more, and "-5" counts as no whole number; outbox limit 1..10000,
    // otherwise 1000. A relative outbox path is cleared. A path in a directory that cannot be
    // written is kept, with a warning. An unusable topic prefix falls back to the one derived from
    // the client id. Host problems and a non-boolean "enabled" leave the uplink off.
    const Case cases[] = {
        {"port zero", [](MqttOptions &o) { o.port = "0"; },
         [](const MqttSettings &s) { return s.port == 1883; }, "port '0' is too small"},
        {"port 65536", [](MqttOptions &o) { o.port = "65536"; },
         [](const MqttSettings &s) { return s.port == 1883; }, "port '65536' is too large"},
        {"port 65535", [](MqttOptions &o) { o.port = "65535"; },
         [](const MqttSettings &s) { return s.port == 65535; }, nullptr},
        {"port with unit", [](MqttOptions &o) { o.port = "1883/tcp"; },
         [](const MqttSettings &s) { return s.port == 1883; }, "is not a whole number"},
        {"keepalive under 5", [](MqttOptions &o) { o.keepalive = "4"; },
         [](const MqttSettings &s) { return s.keepalive_s == 60; }, "at least 5"},
        {"keepalive 5", [](MqttOptions &o) { o.keepalive = "5"; },
         [](const MqttSettings &s) { return s.keepalive_s == 5; }, nullptr},
        {"status interval 0 (on connect only)", [](MqttOptions &o) { o.status_interval = "0"; },
         [](const MqttSettings &s) { return s.status_interval_s == 0; }, nullptr},
        {"negative status interval", [](MqttOptions &o) { o.status_interval = "-5"; },
         [](const MqttSettings &s) { return s.status_interval_s == 60; }, "not a whole number"},
        {"outbox of zero", [](MqttOptions &o) { o.outbox_limit = "0"; },
         [](const MqttSettings &s) { return s.outbox_limit == 1000; }, "at least 1"},
        {"outbox above its bound", [](MqttOptions &o) { o.outbox_limit = "10001"; },
         [](const MqttSettings &s) { return s.outbox_limit == 1000; }, "at most 10000"},
        {"outbox at its bound", [](MqttOptions &o) { o.outbox_limit = "10000"; },
         [](const MqttSettings &s) { return s.outbox_limit == 10000; }, nullptr},
        {"relative outbox path", [](MqttOptions &o) { o.outbox_path = "outbox"; },
         [](const MqttSettings &s) { return s.outbox_path.empty(); }, "not an absolute path"},
        {"outbox in a missing directory", [](MqttOptions &o) { o.outbox_path = "/nonexistent/ob"; },
         [](const MqttSettings &s) { return s.outbox_path == "/nonexistent/ob"; },
         "directory /nonexistent/ cannot be written"},
        {"outbox in /tmp", [](MqttOptions &o) { o.outbox_path = "/tmp/alarmcast.outbox"; },
         [](const MqttSettings &s) { return s.outbox_path == "/tmp/alarmcast.outbox"; }, nullptr},
        {"wildcard in the topic prefix", [](MqttOptions &o) { o.topic_prefix = "site/+/rtu"; },
         [](const MqttSettings &s) { return s.topic_prefix == "alarmcast/rtu-7"; },
         "no topic to publish to"},
        {"separator at the prefix's end", [](MqttOptions &o) { o.topic_prefix = "site/"; },
         [](const MqttSettings &s) { return s.topic_prefix == "alarmcast/rtu-7"; },
         "no topic to publish to"},
        {"prefix of its own", [](MqttOptions &o) { o.topic_prefix = "fleet/north/rtu7"; },
         [](const MqttSettings &s) { return s.alert_topic() == "fleet/north/rtu7/alert"; },
         nullptr},
        {"client id of its own", [](MqttOptions &o) { o.client_id = "sub-3"; },
         [](const MqttSettings &s) { return s.topic_prefix == "alarmcast/sub-3"; }, nullptr},
        {"empty client id", [](MqttOptions &o) { o.client_id = ""; },
         [](const MqttSettings &s) { return s.client_id == "rtu-7"; }, "client_id is empty"},
        {"enabled as a word", [](MqttOptions &o) { o.enabled = "yes"; },
         [](const MqttSettings &s) { return s.enabled; }, nullptr},
        {"enabled not a boolean", [](MqttOptions &o) { o.enabled = "maybe"; },
         [](const MqttSettings &s) { return !s.enabled; }, "'maybe' is not a boolean"},
        {"enabled without host", [](MqttOptions &o) { o.host = nullptr; },
         [](const MqttSettings &s) { return !s.enabled; }, "without a usable host"},
        {"host with a blank", [](MqttOptions &o) { o.host = "broker lan"; },
         [](const MqttSettings &s) { return !s.enabled; }, "contains a blank"},
        {"host but not enabled", [](MqttOptions &o) { o.enabled = "0"; },
         [](const MqttSettings &s) { return !s.enabled; }, "enabled is not '1'"},
        {"ca file without tls", [](MqttOptions &o) { o.ca_file = "/etc/ssl/ca.pem"; },
         [](const MqttSettings &s) { return s.ca_file.empty(); }, "tls is off"},
        {"password without user", [](MqttOptions &o) { o.password = "s3cret"; },
         [](const MqttSettings &s) { return s.password.empty(); }, "without username"},
        {"user and password",
         [](MqttOptions &o) {
             o.username = "rtu";
             o.password = "s3cret";
         },
         [](const MqttSettings &s) { return s.username == "rtu" && s.password == "s3cret"; },
         nullptr},
    };
    // Each row starts again from enabled_on(), so no change carries over from an earlier row.
    for (const Case &c : cases) {
        MqttOptions options = enabled_on();
        c.set(options);
        const MqttConfig config = read_mqtt(options, "rtu-7");
        // Checked before the warnings, so even rows that expect a warning confirm the value that
        // replaced the bad one.
        EXPECT_TRUE(c.holds(config.settings)) << c.what;
        if (!c.warning) {
            EXPECT_TRUE(config.warnings.empty()) << c.what << ": " << all_warnings(config);
            continue;
        }
        // ASSERT ends the whole test here, so the rows after a failing one are not checked.
        ASSERT_FALSE(config.warnings.empty()) << c.what;
        EXPECT_NE(all_warnings(config).find(c.warning), std::string::npos)
            << c.what << ": " << all_warnings(config);
        // rfind with start position 0 only matches at the beginning: every warning must begin with
        // "mqtt ".
        for (const std::string &warning : config.warnings)
            EXPECT_EQ(warning.rfind("mqtt ", 0), 0u) << warning;
    }
}

TEST(MqttConfig, TlsFilesComeInPairsAndAreChecked)
{
    MqttOptions options = enabled_on();
    options.tls = "1";
    // Any readable file serves here, so the only warning left is the missing key_file.
    options.cert_file = "/proc/self/status"; // readable
    MqttConfig config = read_mqtt(options, "rtu-7");
    ASSERT_EQ(config.warnings.size(), 1u) << all_warnings(config);
    EXPECT_NE(config.warnings[0].find("cert_file is set without key_file"), std::string::npos);
    EXPECT_TRUE(config.settings.cert_file.empty());
    // A dropped cert_file does not switch the uplink off.
    EXPECT_TRUE(config.settings.enabled);

    // The same options are reused: the CA file is added and cert_file is removed, so the pairing
    // warning goes away and only the unreadable CA remains.
    options.ca_file = "/nonexistent/ca.pem";
    options.cert_file = nullptr;
    config = read_mqtt(options, "rtu-7");
    ASSERT_EQ(config.warnings.size(), 1u) << all_warnings(config);
    EXPECT_NE(config.warnings[0].find("'/nonexistent/ca.pem' cannot be read"), std::string::npos);
    // Still tried at each connection: storage may be mounted later.
    EXPECT_EQ(config.settings.ca_file, "/nonexistent/ca.pem");
}

TEST(MqttConfig, ThePasswordNeverShows)
{
    // The control character makes the password invalid; the test then checks that neither the
    // warning nor any other text quotes it.
    const char *const secret = "pa\x01ss-0123456789-secret";
    MqttOptions options = enabled_on();
    options.username = "rtu";
    options.password = secret; // a control character: refused, and still not shown
    MqttConfig config = read_mqtt(options, "rtu-7");
    ASSERT_EQ(config.warnings.size(), 1u) << all_warnings(config);
    EXPECT_NE(config.warnings[0].find("password contains a control character"), std::string::npos);
    // "secret" is the tail of the password, so finding it would mean part of the value leaked into
    // a warning.
    EXPECT_EQ(all_warnings(config).find("secret"), std::string::npos);

    options.password = "0123456789-secret";
    config = read_mqtt(options, "rtu-7");
    // The listing says that a password exists but never shows it.
    const std::string listing = mqtt_listing(config);
    EXPECT_NE(listing.find("user rtu with password"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("secret"), std::string::npos) << listing;

    std::string long_secret(300, 's');
    // options.password keeps only a pointer into long_secret, so the string must outlive
    // read_mqtt.
    options.password = long_secret.c_str();
    config = read_mqtt(options, "rtu-7");
    // The check holds whether or not this long password draws a warning: no run of it may appear.
    EXPECT_EQ(all_warnings(config).find("sss"), std::string::npos) << all_warnings(config);
}

TEST(MqttConfig, ListingShowsTheUplinkOnlyWhenOn)
{
    MqttOptions options = enabled_on();
    options.outbox_path = "/overlay/alarmcast.outbox";
    options.outbox_limit = "50";
    // An enabled uplink with an outbox lists the broker, client id and topics, then the outbox
    // bound and its file.
    EXPECT_EQ(mqtt_listing(read_mqtt(options, "rtu-7")),
              "\nMQTT uplink: broker.lan:1883, client id rtu-7, topics alarmcast/rtu-7/alert and "
              "/status\n\nMQTT outbox: at most 50 alerts, kept in /overlay/alarmcast.outbox\n");
    options.enabled = "0";
    EXPECT_EQ(mqtt_listing(read_mqtt(options, "rtu-7")), "");
    // A default MqttOptions is a section that is not present: nothing is listed and nothing is
    // warned.
    EXPECT_EQ(mqtt_listing(read_mqtt(MqttOptions{}, "rtu-7")), "");
    EXPECT_TRUE(read_mqtt(MqttOptions{}, "rtu-7").warnings.empty());
}

} // namespace
