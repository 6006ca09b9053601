#include "daemon.h"

#include "ack/ack_desk.h"
#include "ack/reply_watch.h"
#include "config/config.h"
#include "config/settings.h"
#include "daemon_status.h"
#include "iec/iec_subscriber.h"
#include "iec/link_watch.h"
#include "iec/rule_match.h"
#include "modbus/modbus_poller.h"
#include "protection/flood_protection.h"
#include "service/alarmcast_object.h"
#include "spool/alert_queue.h"
#include "spool/alert_writer.h"
#include "timestamp.h"

#include "daemonkit/console.h"
#include "daemonkit/daemon_main.h"
#include "daemonkit/ubus_link.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unistd.h>

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;

namespace
{

const daemonkit::CommandLine kCommandLine{
    .name = "alarmcast",
    .description = "\nQivo ALARMCAST.",
    .no_broker_line = "Failed to connect to ubus\n",
};

// Time for queueing the final digests at a stop.
constexpr int64_t kFinalDigestMs = 1000;

// procd sends SIGKILL 5 s after SIGTERM. Within that, the subscriber takes
// in what ZeroMQ has already received, and the writer writes what is queued
// without pauses.
constexpr int64_t kStopDrainMs = 500;
constexpr int64_t kStopWriteMs = 4000;
// The MQTT uplink publishes what it can until shortly before the SIGKILL;
// the rest stays in its outbox file.
constexpr int64_t kStopPublishMs = 4500;

// The default MQTT client id.
std::string host_name()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// Applies the message log switch of `config` and says what the ubus method
// `config` reports besides the lists (the warnings come after the listing).
ConfigReport describe(const AlarmcastConfig &config, const char *path)
{
    daemonkit::console_set_message_log(configured_log_messages(config.sms_targets()));
    ConfigReport report;
    report.path = path;
    report.loaded = config.loaded();
    report.iec_spool_prefix = iec_spool_prefix(config.sms_targets(), default_spool_prefix());
    report.iec_endpoint = configured_iec_endpoint(config.sms_targets(), iec_publisher_endpoint());
    report.queue_limit = configured_queue_limit(config.sms_targets());
    report.log_messages = daemonkit::console_message_log();
    report.protection = config.protection().settings;
    return report;
}

// The acknowledgement desk when some alert asks for a reference: its own
// SMS go through `sink` and `guard` like any alert.
std::unique_ptr<AckDesk> make_desk(const AlarmcastConfig &config, const AlertSink &sink,
                                   FloodGuard *guard)
{
    AckPlan plan = config.ack_plan();
    if (!plan.settings.enabled)
        return nullptr;
    plan.settings.minute_ms = escalation_minute_ms();
    return std::make_unique<AckDesk>(plan, sink, guard, [] {
        return Clocks{now_ms(), monotonic_ms()};
    });
}

// The alert paths, from the IEC subscriber and the Modbus poller through the
// flood protection to the writer thread, and the ubus object alarmcast.
class AlarmcastDaemon
{
  public:
    AlarmcastDaemon(const daemonkit::StandardOptions &options, daemonkit::UbusLink &link)
        : config_(options.config_path), report_(describe(config_, options.config_path)),
          queue_(report_.queue_limit, status_), writer_(queue_, status_),
          mqtt_(read_mqtt(config_.mqtt_options(), host_name())),
          tap_(mqtt_.settings.enabled ? &uplink_ : nullptr), groups_(config_.recipient_groups()),
          protection_(report_.protection, report_.iec_spool_prefix, default_spool_prefix(),
                      AlertSink{queue_, status_, AlertOrigin::iec, tap_, groups_.get()}),
          desk_(make_desk(config_,
                          AlertSink{queue_, status_, AlertOrigin::iec, tap_, groups_.get()},
                          protection_.guard())),
          matcher_(config_.iec_rules(), report_.iec_spool_prefix,
                   AlertSink{queue_, status_, AlertOrigin::iec, tap_, groups_.get()},
                   protection_.guard(), desk_.get()),
          link_watch_(config_.iec_link_rules(), report_.iec_spool_prefix,
                      AlertSink{queue_, status_, AlertOrigin::iec, tap_, groups_.get()},
                      protection_.guard(), desk_.get()),
          presence_(iec_publisher_grace_ms(), monotonic_ms(), now_ms()),
          subscriber_(IecSubscriber::Parts{.endpoint = report_.iec_endpoint,
                                           .sink = matcher_,
                                           .status = status_,
                                           .presence = &presence_,
                                           .flows = &flows_,
                                           .links = &link_watch_,
                                           .watchdog = protection_.iec_watchdog()}),
          alerts_{.queue = &queue_,
                  .status = &status_,
                  .rules = &config_.iec_rules(),
                  .targets = &config_.sms_targets(),
                  .iec_prefix = report_.iec_spool_prefix,
                  .modbus_prefix = default_spool_prefix(),
                  .smsd_sent_dir = smsd_sent_dir(config_.sms_targets()),
                  .smsd_failed_dir = smsd_failed_dir(config_.sms_targets()),
                  .guard = protection_.guard(),
                  .tap = tap_,
                  .mqtt = tap_ ? &uplink_ : nullptr,
                  .desk = desk_.get(),
                  .groups = groups_.get(),
                  .iec_endpoint = report_.iec_endpoint,
                  .link_rules = &config_.iec_link_rules(),
                  .presence = &presence_,
                  .flows = &flows_},
          object_(report_, alerts_), link_(link), uplink_(mqtt_.settings)
    {
        if (!writer_.start())
            throw daemonkit::StartFailed{"Failed to start the alert writer thread\n",
                                         daemonkit::kStartFailureStatus};
        report_.mqtt = mqtt_.present ? &mqtt_.settings : nullptr;
        report_.groups = groups_.get();
        report_.ack = desk_ ? &desk_->settings() : nullptr;
        // Before the first alert: what an earlier run left in the outbox
        // goes out first.
        if (tap_) {
            uplink_.set_status_source([this] { return status_json(alerts_); });
            uplink_.start();
        }
        // The daemon carries on with the Modbus path alone without it.
        if (!subscriber_.start())
            console_write(Stream::err, "\nIEC subscriber thread could not be started\n");
        config_.print();
        console_write(Stream::out, mqtt_listing(mqtt_).c_str());
        config_.audit(report_.warnings);
        report_.warnings.insert(report_.warnings.end(), mqtt_.warnings.begin(),
                                mqtt_.warnings.end());
        for (std::string &warning :
             spool_directory_warnings({report_.iec_spool_prefix, default_spool_prefix()}))
            report_.warnings.push_back(std::move(warning));
        daemonkit::print_warnings(report_.warnings);
    }
    AlarmcastDaemon(const AlarmcastDaemon &) = delete;
    AlarmcastDaemon &operator=(const AlarmcastDaemon &) = delete;

    int run()
    {
        // Registered again by every reconnect (ubus_reconnect).
        const int added = link_.add_object(&object_.slot.handle);
        // A stop during the start cuts the call: no error to report.
        if (added != 0 && !daemonkit::stop_requested())
            console_print(Stream::err, "Failed to register the ubus object alarmcast: %s\n",
                          ubus_strerror(added));
        poller_.emplace(link_, default_spool_prefix(),
                        AlertSink{queue_, status_, AlertOrigin::modbus, tap_, groups_.get()},
                        protection_.guard(), desk_.get());
        poller_->start();
        if (desk_) {
            reply_watch_.emplace(*desk_, now_ms);
            reply_watch_->start();
        }
        protection_.start(link_);
        uloop_run_timeout(-1);
        stop();
        return 0;
    }

    // A stop loses nothing that was received: what is still queued is
    // written at once, and the last line says what could not be.
    void stop()
    {
        const int64_t stop_ms = now_ms();
        writer_.hurry();
        protection_.stop();
        reply_watch_.reset();
        poller_.reset(); // gives up a waiting call
        const uint64_t written_before = status_.get(StatusCounter::files_written);
        subscriber_.stop(stop_ms + kStopDrainMs);
        // Alerts held back by the rate limit go out as final digests.
        protection_.flush(monotonic_ms() + kFinalDigestMs);
        const std::size_t unwritten = writer_.finish(stop_ms + kStopWriteMs);
        const uint64_t written = status_.get(StatusCounter::files_written) - written_before;
        console_print(
            Stream::out,
            "\nStopped: %llu queued alerts written at the stop, %zu could not be written\n",
            static_cast<unsigned long long>(written), unwritten);
        // Last: the final digests are published too.
        if (tap_) {
            const int64_t left = std::max<int64_t>(stop_ms + kStopPublishMs - now_ms(), 0);
            uplink_.stop(monotonic_ms() + left);
        }
    }

  private:
    // First, so gone last: everything below is built from it, and the
    // threads read its lists until the stop has ended them.
    const AlarmcastConfig config_;
    ConfigReport report_;
    DaemonStatus status_;
    AlertQueue queue_;
    AlertWriter writer_;
    const MqttConfig mqtt_;
    AlertTap *const tap_; // the uplink when it is on; it hears of every alert queued
    // What "@name" in a recipient list names; null without recipient_group
    // sections.
    const std::unique_ptr<const RecipientGroups> groups_;
    FloodProtection protection_;
    // The open alerts; null when no alert asks for acknowledgement.
    const std::unique_ptr<AckDesk> desk_;
    RuleMatcher matcher_;
    // The iec_link rules; the subscriber thread runs them.
    LinkWatch link_watch_;
    // What the subscriber thread tells the status of the IEC publisher.
    PublisherPresence presence_;
    StationFlows flows_;
    IecSubscriber subscriber_;
    const AlarmcastObjectSetup alerts_;
    // Registered by address: the daemon never moves.
    AlarmcastObject object_;
    daemonkit::UbusLink &link_;
    // Polls while the event loop runs.
    std::optional<ModbusPoller> poller_;
    // Reads replies and sends escalations while the event loop runs.
    std::optional<ReplyWatch> reply_watch_;
    // Last, so gone first: its thread reads the status of everything above.
    MqttUplink uplink_;
};

} // namespace

int run_alarmcast(int argc, char **argv)
{
    return daemonkit::run_daemon<AlarmcastDaemon>(kCommandLine, argc, argv);
}
