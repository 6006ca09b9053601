// regwatch on ubus: the object modbus_data, whose method
// modbus_notification hands out the queued notifications (reply attribute
// "message" holding the JSON text), and the object regwatch with the methods
// status and config.
//
// A call of modbus_notification that finds the queue empty is held (deferred
// reply) until a notification comes. The reply carries the notification's
// "id"; a caller that passes "ack" (the id of the last notification it has
// written) gets the oldest one it has not acknowledged, again if need be
// (notification_queue.h). Held calls are answered newest first:
// the newest call is the one most likely still waited for, since libubus
// gives a server no word when a caller gives up or goes. A call is held for
// at most kHoldLimitMs and then ends with UBUS_STATUS_NO_DATA, so that a
// caller that vanished cannot swallow a notification later; at most
// kMaxHeldCalls wait, the oldest ending first when more come.
#pragma once

#include "config.h"
#include "config_reply.h"
#include "monitor.h"
#include "notification.h"
#include "notification_queue.h"

#include "daemonkit/platform.h"
#include "daemonkit/timer.h"
#include "daemonkit/ubus_handler.h"
#include "daemonkit/ubus_link.h"

#include <cstdint>
#include <deque>

namespace regwatch
{

constexpr int kHoldLimitMs = 25000; // below the ubus tool's default 30 s
constexpr std::size_t kMaxHeldCalls = 8;

class UbusService
{
  public:
    // Everything passed in must outlive the service. `link` is connected
    // (daemonkit::UbusLink::connect); the service follows its losses and
    // reconnections.
    UbusService(daemonkit::UbusLink &link, const Config &config, const Monitor &monitor,
                NotificationQueue &queue);
    ~UbusService();
    UbusService(const UbusService &) = delete;
    UbusService &operator=(const UbusService &) = delete;

    // Registers both objects. Returns false, after printing why, when one of
    // them cannot be registered (modbus_data taken by another service).
    bool register_objects();

    // Queues `n` (dropping the oldest when full) and answers a held call.
    void publish(const Notification &n);

    std::size_t held_calls() const { return held_.size(); }

    // What the method config reports; `report` outlives the service. Until
    // it is set the method answers UBUS_STATUS_NOT_FOUND.
    void set_config_report(const ConfigReport *report) { config_report_ = report; }

    // The method handlers, called through the C tables of ubus_objects.c.
    int on_notification_call(ubus_request_data *req, blob_attr *msg);
    int on_status_call(ubus_request_data *req);
    int on_config_call(ubus_request_data *req);

  private:
    struct HeldCall {
        ubus_request_data request;
        int64_t deadline_ms; // monotonic
        bool acks;           // the caller acknowledges
    };

    // Sends the oldest notification as the reply to `req`. Once sent it is
    // popped, or kept until acknowledged when the caller `acks`.
    bool reply_with_front(ubus_request_data *req, bool acks);
    void serve_held_calls();
    void arm_hold_timer();
    void expire_held_calls();
    void link_changed(bool up);
    void add_status_devices();
    void add_status_alarms();

    const Config &config_;
    const Monitor &monitor_;
    NotificationQueue &queue_;
    daemonkit::UbusLink &link_;
    daemonkit::UbusObjectSlot<UbusService> modbus_data_{};
    daemonkit::UbusObjectSlot<UbusService> status_{};
    daemonkit::Timer hold_timer_{[this] { expire_held_calls(); }};
    std::deque<HeldCall> held_;
    blob_buf buf_{};
    bool dropping_ = false; // the last publish dropped a notification
    const ConfigReport *config_report_ = nullptr;
};

} // namespace regwatch
