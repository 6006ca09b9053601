// Options of the MQTT uplink: the `mqtt` section of the package alarmcast,
// checked. The uplink stays off unless the section sets enabled '1' and a
// usable host; every other bad value is reported and replaced by its
// default, or turns the uplink off where no default can stand in (a topic
// with wildcards, a TLS key without its certificate).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The option texts as configured (null when absent).
struct MqttOptions {
    bool present = false; // the package has a `mqtt` section
    const char *enabled = nullptr;
    const char *host = nullptr;
    const char *port = nullptr;
    const char *client_id = nullptr;
    const char *username = nullptr;
    const char *password = nullptr; // a secret: never listed, returned or logged
    const char *tls = nullptr;
    const char *ca_file = nullptr;
    const char *cert_file = nullptr;
    const char *key_file = nullptr;
    const char *topic_prefix = nullptr;
    const char *keepalive = nullptr;
    const char *status_interval = nullptr;
    const char *outbox_limit = nullptr;
    const char *outbox_path = nullptr;
};

struct MqttSettings {
    bool enabled = false;
    std::string host;
    int port = 1883;
    std::string client_id;
    std::string username; // empty: no authentication
    std::string password;
    bool tls = false;
    std::string ca_file; // empty with tls: the system's CA directory
    std::string cert_file;
    std::string key_file;
    std::string topic_prefix;
    int keepalive_s = 60;
    int status_interval_s = 60; // 0: only on connect
    std::size_t outbox_limit = 1000;
    std::string outbox_path; // empty: the outbox lives in memory only

    std::string alert_topic() const { return topic_prefix + "/alert"; }
    std::string status_topic() const { return topic_prefix + "/status"; }
};

struct MqttConfig {
    bool present = false; // a `mqtt` section exists (else nothing about MQTT is shown)
    MqttSettings settings;
    // One line per problem, such as "mqtt port '70000' is too large (at most
    // 65535): 1883 used". Never holds the password.
    std::vector<std::string> warnings;
};

// Checks the options; `host_name` is the default client id (the router's
// host name).
MqttConfig read_mqtt(const MqttOptions &options, const std::string &host_name);

// The start-up listing's lines for the uplink ("\n<line>\n" each): empty
// while it is off. The password shows as set or not, never its text. The
// warnings go with the configuration warnings.
std::string mqtt_listing(const MqttConfig &config);

// The system's CA directory, used with tls '1' and no ca_file.
constexpr const char *kSystemCaDir = "/etc/ssl/certs";

// 10,000 alerts of the longest kind (about 2.5 KiB of JSON each) take 25 MiB;
// typical alerts (400 bytes) 4 MiB.
constexpr long kMaxOutboxLimit = 10000;
constexpr long kMaxStatusInterval = 86400;
// libmosquitto refuses keepalives under 5 s; MQTT carries 16 bits.
constexpr long kMinKeepalive = 5;
constexpr long kMaxKeepalive = 65535;
