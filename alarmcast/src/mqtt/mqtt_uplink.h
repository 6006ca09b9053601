// The MQTT uplink: publishes every alert handed to the spool to
// <topic_prefix>/alert (QoS 1) and the status reply, retained, to
// <topic_prefix>/status, with a last will that marks the router offline.
//
// Threads: the alert paths call alert_handed_over(), which formats the
// payload, puts it into the outbox and wakes the uplink's own thread; it
// never waits on the broker or on storage. The uplink thread alone owns the
// libmosquitto handle (no library thread: mosquitto_loop_read/write/misc on
// its own poll), connects, publishes in order with up to kWindow PUBLISHes
// waiting for their PUBACK, removes what the broker acknowledged and writes
// the outbox file while the broker cannot be reached.
//
// A connection that fails or is refused (no route, bad credentials, TLS) is
// reported on standard error, with its cause in words (connect_failure.h),
// when the failure starts and when its cause changes, and tried again after 1 s, doubling up to
// kMaxRetryMs. After a lost connection every unacknowledged alert is sent again, in order: a
// consumer may see a repeat, always with the same run and seq.
#pragma once

#include "mqtt/connect_failure.h"
#include "mqtt/mqtt_config.h"
#include "mqtt/outbox.h"
#include "mqtt/outbox_file.h"
#include "mqtt/payload.h"
#include "spool/alert_tap.h"

#include "daemonkit/owners.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;

enum class MqttLinkState : uint8_t { off, connecting, connected, down, count };
const char *mqtt_link_state_name(MqttLinkState state);

// What `ubus call alarmcast status` reports under "mqtt".
struct MqttStatus {
    MqttLinkState state = MqttLinkState::off;
    uint64_t connects = 0;     // connections the broker accepted
    uint64_t alerts = 0;       // alerts handed to the uplink
    uint64_t published = 0;    // PUBLISHes of alerts sent (repeats after a reconnect included)
    uint64_t acknowledged = 0; // alerts the broker acknowledged (each once)
    uint64_t dropped = 0;      // alerts refused by the full outbox
    std::size_t outbox_length = 0;
    std::size_t outbox_high_water = 0;
    std::size_t outbox_limit = 0;
    std::string last_error; // empty while nothing failed; never holds the password
    int64_t last_error_ms = 0;
};

class MqttUplink final : public AlertTap
{
  public:
    // The status reply as a JSON object; called on the uplink thread.
    using StatusSource = std::function<std::string()>;

    static constexpr std::size_t kWindow = 64;     // PUBLISHes waiting for a PUBACK at most
    static constexpr int64_t kFirstRetryMs = 1000; // after the first failure
    static constexpr int64_t kMaxRetryMs = 15000;  // doubling up to this
    static constexpr int64_t kConnackTimeoutMs = 10000;

    explicit MqttUplink(const MqttSettings &settings);
    ~MqttUplink(); // stops at once if still running
    MqttUplink(const MqttUplink &) = delete;
    MqttUplink &operator=(const MqttUplink &) = delete;

    // Before start(); the source must outlive stop().
    void set_status_source(StatusSource source);
    // Loads the outbox file and starts the thread; false when the thread
    // cannot be started (the alerts are then only counted as dropped).
    bool start();
    // Publishes what it can until `deadline_ms` (monotonic), leaves
    // "offline" on the status topic, disconnects and keeps what is left in
    // the outbox file. Returns the alerts left unpublished.
    std::size_t stop(int64_t deadline_ms);

    void alert_handed_over(const AlertNote &note) override;

    MqttStatus status() const;
    const MqttSettings &settings() const { return settings_; }

  private:
    struct MosquittoDeleter {
        void operator()(mosquitto *handle) const;
    };
    using Handle = std::unique_ptr<mosquitto, MosquittoDeleter>;

    void run();
    bool finished_stopping(int64_t now);
    void open_session(int64_t now);
    // `key` tells a new cause from a repeat; empty: the reason itself.
    void close_session(const std::string &reason, int64_t now, const std::string &key = {});
    // The failure of this attempt in words, and its key.
    ConnectFailure describe(ConnectStage stage, int code, int refusal_code = 0) const;
    void end_session(const ConnectFailure &failure);
    MqttLinkState link_state();
    void serve_session(int timeout_ms);
    void check_timeouts(int64_t now);
    void pump(int64_t now);
    void publish_status(bool online);
    void say_goodbye();
    void wait_for_wake(int timeout_ms);
    void persist();
    void save_outbox_at_stop();
    void failed(const std::string &reason, const std::string &key);
    void wake();
    void take_wake();

    static void on_connect(mosquitto *handle, void *self, int code);
    static void on_disconnect(mosquitto *handle, void *self, int code);
    static void on_publish(mosquitto *handle, void *self, int mid);
    static void on_log(mosquitto *handle, void *self, int level, const char *text);

    const MqttSettings settings_;
    const std::string alert_topic_;
    const std::string status_topic_;
    PayloadIdentity identity_;
    StatusSource status_source_;
    daemonkit::UniqueFd wake_fd_;
    bool library_ready_ = false;

    // Shared with the alert paths and status(); under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable done_;
    Outbox outbox_;
    MqttStatus counters_;
    uint64_t next_seq_ = 1;
    bool wake_pending_ = false; // written to wake_fd_ and not yet taken
    bool stopping_ = false;
    bool thread_done_ = false;
    int64_t deadline_ms_ = INT64_MAX;

    // Uplink thread only (and the stop, once the thread is done).
    std::mutex file_mutex_;
    std::unique_ptr<OutboxFile> file_;
    std::size_t stale_lines_ = 0; // acknowledged alerts still in the file
    Handle session_;
    bool session_ended_ = false; // a callback saw the connection end
    std::string end_reason_;
    std::string end_key_;       // the cause of end_reason_; empty: the reason itself
    std::string library_error_; // the library's last error log line
    int64_t connect_started_ms_ = 0;
    int64_t retry_at_ms_ = 0;
    int64_t retry_delay_ms_ = kFirstRetryMs;
    int64_t next_status_ms_ = INT64_MAX;
    std::string reported_failure_; // the cause reported last; empty while connected
    uint64_t failures_ = 0;        // attempts failed since the last connection
    std::thread thread_;
};
