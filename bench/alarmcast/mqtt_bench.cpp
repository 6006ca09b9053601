// The MQTT uplink's cost and rate (doc/benchmarks.md); a measurement, never a
// test. Starts Debian's mosquitto on a free loopback port with a private
// configuration and, against it:
//   1. the cost of one alert in the alert path (admit_alert: the queue for the
//      spool, plus the uplink's tap when MQTT is on), MQTT off and on;
//   2. alerts per second to the broker: N alerts handed to a connected uplink
//      at once, timed until the broker has acknowledged the last.
//
//   mqtt_bench [-n ALERTS] [-m MOSQUITTO]
#include "daemon_status.h"
#include "mqtt/mqtt_uplink.h"
#include "protection/admission.h"
#include "spool/alert_queue.h"
#include "timestamp.h"

#include "process.h"
#include "test_files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr char kText[] = "Timestamp: 2024-03-01 14:05:09, Type Id: M_SP_NA_1, Information "
                         "Object Address: 100, Value: 1, IO Status: Breaker Q1 closed.";

AlertNote sample_note()
{
    AlertNote note;
    note.text = kText;
    note.received_ms = now_ms();
    note.point.type_id = "M_SP_NA_1";
    note.point.address = 100;
    note.point.value = 1;
    note.point.rule = "breaker_q1";
    note.point.status = "Breaker Q1 closed";
    return note;
}

// Nanoseconds per admission of one alert for two recipients, the queue
// emptied after each (the writer's part is not measured).
double hand_over_ns(AlertTap *tap, int alerts)
{
    DaemonStatus status;
    AlertQueue queue(kDefaultQueueLimit, status);
    const AlertSink sink{queue, status, AlertOrigin::iec, tap};
    const auto start = Clock::now();
    for (int i = 0; i < alerts; ++i) {
        // The paths fill the note only when there is a tap.
        AlertNote note;
        if (tap)
            note = sample_note();
        admit_alert(nullptr, GuardedAlert{}, sink, "/tmp/spool/send_sms", "0123456789,0987654321",
                    kText, tap ? &note : nullptr);
        queue.pop();
        queue.pop();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / alerts;
}

bool wait_for(const std::function<bool()> &condition, int timeout_ms)
{
    return testsupport::wait_until(condition, timeout_ms);
}

} // namespace

int main(int argc, char **argv)
{
    int alerts = 10000;
    std::string mosquitto = "/usr/sbin/mosquitto";
    for (int option; (option = getopt(argc, argv, "n:m:")) != -1;) {
        if (option == 'n')
            alerts = std::atoi(optarg);
        else if (option == 'm')
            mosquitto = optarg;
        else
            return 2;
    }
    if (access(mosquitto.c_str(), X_OK) != 0) {
        fprintf(stderr, "mqtt_bench: %s is not installed\n", mosquitto.c_str());
        return 1;
    }
    testsupport::TempDir dir("mqtt-bench");
    const int port = testsupport::free_port();
    testsupport::write_file(dir.file("mosquitto.conf"),
                            "listener " + std::to_string(port) +
                                " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                "max_queued_messages 0\n");
    testsupport::Child broker({mosquitto, "-c", dir.file("mosquitto.conf")}, {},
                              dir.file("broker.log"), dir.file("broker.log"), false);
    if (!wait_for(
            [&] {
                return testsupport::read_file(dir.file("broker.log")).find(" running") !=
                       std::string::npos;
            },
            20000)) {
        fprintf(stderr, "mqtt_bench: the broker did not start\n");
        return 1;
    }

    MqttSettings settings;
    settings.enabled = true;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.client_id = "bench";
    settings.topic_prefix = "alarmcast/bench";
    settings.status_interval_s = 0;
    settings.outbox_limit = static_cast<std::size_t>(std::max(alerts, 1));
    MqttUplink uplink(settings);
    uplink.start();
    if (!wait_for([&] { return uplink.status().state == MqttLinkState::connected; }, 20000)) {
        fprintf(stderr, "mqtt_bench: no connection to the broker\n");
        return 1;
    }

    const int path_alerts = std::min(alerts, 5000);
    const double off_ns = hand_over_ns(nullptr, path_alerts);
    const double on_ns = hand_over_ns(&uplink, path_alerts);
    if (!wait_for([&] { return uplink.status().acknowledged == uint64_t(path_alerts); }, 60000)) {
        fprintf(stderr, "mqtt_bench: the warm-up alerts were not acknowledged\n");
        return 1;
    }

    const AlertNote note = sample_note();
    const auto start = Clock::now();
    for (int i = 0; i < alerts; ++i)
        uplink.alert_handed_over(note);
    const uint64_t target = uint64_t(path_alerts) + uint64_t(alerts);
    const bool done = wait_for([&] { return uplink.status().acknowledged >= target; }, 300000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const MqttStatus status = uplink.status();
    uplink.stop(monotonic_ms() + 2000);

    printf("admission per alert, MQTT off: %.0f ns\n", off_ns);
    printf("admission per alert, MQTT on:  %.0f ns (%.0f ns for the payload and the outbox)\n",
           on_ns, on_ns - off_ns);
    printf("alerts to the broker: %d in %.2f s = %.0f alerts/s acknowledged%s\n", alerts, seconds,
           alerts / seconds, done ? "" : " (NOT all acknowledged)");
    printf("outbox high water %zu, dropped %llu\n", status.outbox_high_water,
           static_cast<unsigned long long>(status.dropped));
    return done ? 0 : 1;
}
