// Modbus notification poller: on the main thread's event loop, calls
// modbus_data / modbus_notification over ubus again and again and turns each
// notification into alerts for the intake queue.
#pragma once

#include "spool/alert_queue.h"

#include "daemonkit/owner_slot.h"
#include "daemonkit/owners.h"
#include "daemonkit/platform.h"
#include "daemonkit/repeated_failure.h"
#include "daemonkit/timer.h"
#include "daemonkit/ubus_link.h"

#include <optional>

class AckDesk;
class FloodGuard;

class ModbusPoller
{
  public:
    enum class State {
        down,    // no ubus connection; the link reconnects and tells us
        idle,    // the next poll is due (the poll timer runs)
        calling, // a call of modbus_notification waits for its reply
    };

    // `link`, `spool_prefix` and what `sink` refers to must outlive the
    // poller. Takes over the link's state changes. Notifications become
    // alerts in `sink`; the next poll follows only once the previous
    // notification's alerts are all written, so the service keeps what
    // alarmcast cannot write yet. `guard`, when given (rate limit or hold-off
    // configured), decides per recipient and must outlive the poller too;
    // so must `desk`, when given (acknowledgement of Modbus alerts).
    ModbusPoller(daemonkit::UbusLink &link, const char *spool_prefix, const AlertSink &sink,
                 FloodGuard *guard = nullptr, AckDesk *desk = nullptr);
    ~ModbusPoller(); // gives up a waiting call
    ModbusPoller(const ModbusPoller &) = delete;
    ModbusPoller &operator=(const ModbusPoller &) = delete;

    // Arms the poll timer for 1 ms (the link must be up).
    void start();

    // The id of the last notification written (0: none yet), passed as
    // "ack" with every call: the service keeps a notification until it is
    // acknowledged and sends it again when a reply got lost, and a repeat of
    // one written already is skipped.
    uint64_t written_id() const { return written_id_; }

    State state() const { return state_; }

  private:
    void poll();
    void check_service();
    void give_up_call();
    void link_changed(bool up);
    // Arms the poll timer when idle and no alert of ours waits any more.
    void schedule_poll();
    static void alerts_written(uloop_fd *watch, unsigned int events);
    static void reply_received(ubus_request *request, int type, blob_attr *message);
    static void complete_call(ubus_request *request, int status);

    daemonkit::UbusLink &link_;
    const char *spool_prefix_;
    AlertSink sink_;
    FloodGuard *guard_;
    AckDesk *desk_;
    // Readable when the writer has written the last alert of a notification.
    daemonkit::OwnerSlot<uloop_fd, ModbusPoller> drained_watch_;
    daemonkit::UniqueFd drained_fd_;
    State state_ = State::down;
    daemonkit::Timer poll_timer_{[this] { poll(); }};
    // While a call waits, the service's object is looked up once a second: a
    // service that went away (or came back as a new object) can no longer
    // answer the call, which is then given up and made again.
    daemonkit::Timer service_check_timer_{[this] { check_service(); }};
    // The one outstanding call (valid while calling) and the object it went
    // to. The call waits in the event loop rather than inside ubus_invoke, so
    // that a stop signal can end the daemon while the service holds a long
    // poll.
    ubus_request request_{};
    uint32_t called_object_ = 0;
    uint64_t written_id_ = 0;
    blob_buf call_args_{}; // {"ack": written_id_} of the waiting call
    // A missing modbus_data: reported when it starts and when it ends.
    daemonkit::RepeatedFailure lookup_failure_{
        daemonkit::Stream::err, "Failed to look up test object\n",
        "Failed to look up test object (%llu times in all)\n"};
};

// The reply's "id": an integer from 0 up (32 or 64 bits); none when it is
// absent or of another type.
std::optional<uint64_t> modbus_reply_id(blob_attr *message);

// Handles the data of one reply: the notification in its string attribute
// "message", or "No data received" when there is none (counted as
// malformed).
void handle_modbus_reply(blob_attr *message, const char *spool_prefix, const AlertSink &sink,
                         FloodGuard *guard = nullptr, AckDesk *desk = nullptr);

// Handles one notification text: prints it, builds the alert text from the
// members "Device_ID", "Register_Name", "Value" and "Alarm_Status" and queues
// one alert per number of "Notification_Recipient" under `spool_prefix` into
// `sink`. A text that is not a JSON object is printed, counted as malformed
// and dropped. With a flood guard, only the recipients it lets through get
// the alert now; the point is Device_ID/Register_Name, its state the value
// and alarm status. With a desk whose Modbus policy asks for
// acknowledgement, the alert gets its reference.
void handle_modbus_notification(const char *text, const char *spool_prefix, const AlertSink &sink,
                                FloodGuard *guard = nullptr, AckDesk *desk = nullptr);
