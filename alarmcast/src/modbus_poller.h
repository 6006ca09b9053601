// Modbus notification poller: on the main thread's event loop, calls
// modbus_data / modbus_notification over ubus again and again and turns each
// notification into SMS files.
#pragma once

#include "daemonkit/platform.h"
#include "daemonkit/timer.h"
#include "daemonkit/ubus_link.h"

class FloodGuard;

class ModbusPoller
{
  public:
    enum class State {
        down,    // no ubus connection; the link reconnects and tells us
        idle,    // the next poll is due (the poll timer runs)
        calling, // a call of modbus_notification waits for its reply
    };

    // `link` and `spool_prefix` must outlive the poller. Takes over the
    // link's state changes.
    // `guard`, when given (rate limit or hold-off configured), decides per
    // recipient and must outlive the poller too.
    ModbusPoller(daemonkit::UbusLink &link, const char *spool_prefix, FloodGuard *guard = nullptr);
    ~ModbusPoller(); // gives up a waiting call
    ModbusPoller(const ModbusPoller &) = delete;
    ModbusPoller &operator=(const ModbusPoller &) = delete;

    // Arms the poll timer for 1 ms (the link must be up).
    void start();

    State state() const { return state_; }

  private:
    void poll();
    void check_service();
    void give_up_call();
    void link_changed(bool up);
    static void reply_received(ubus_request *request, int type, blob_attr *message);
    static void complete_call(ubus_request *request, int status);

    daemonkit::UbusLink &link_;
    const char *spool_prefix_;
    FloodGuard *guard_;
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
};

// Handles the data of one reply: the notification in its string attribute
// "message", or "No data received" when there is none.
void handle_modbus_reply(blob_attr *message, const char *spool_prefix, FloodGuard *guard = nullptr);

// Handles one notification text: prints it, builds the alert text from the
// members "Device_ID", "Register_Name", "Value" and "Alarm_Status" and writes
// one SMS file per number of "Notification_Recipient" under `spool_prefix`.
// A text that is not a JSON object is printed and dropped.
// With a flood guard, only the recipients it lets through get the file now;
// the point is Device_ID/Register_Name, its state the value and alarm status.
void handle_modbus_notification(const char *text, const char *spool_prefix,
                                FloodGuard *guard = nullptr);
