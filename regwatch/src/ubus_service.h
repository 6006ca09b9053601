// regwatch on ubus: the object modbus_data, whose method
// modbus_notification hands out the queued notifications (reply attribute
// "message" holding the JSON text), and the object regwatch with the method
// status.
//
// A call of modbus_notification that finds the queue empty is held (deferred
// reply) until a notification comes. Held calls are answered newest first:
// the newest call is the one most likely still waited for, since libubus
// gives a server no word when a caller gives up or goes. A call is held for
// at most kHoldLimitMs and then ends with UBUS_STATUS_NO_DATA, so that a
// caller that vanished cannot swallow a notification later; at most
// kMaxHeldCalls wait, the oldest ending first when more come.
#pragma once

#include "config.h"
#include "monitor.h"
#include "notification.h"
#include "notification_queue.h"

#include <cstdint>
#include <deque>

#include <libubus.h>

namespace regwatch
{

constexpr int kHoldLimitMs = 25000; // below the ubus tool's default 30 s
constexpr std::size_t kMaxHeldCalls = 8;

class UbusService
{
  public:
    // Everything passed in must outlive the service.
    UbusService(const Config &config, const Monitor &monitor, NotificationQueue &queue);
    ~UbusService();
    UbusService(const UbusService &) = delete;
    UbusService &operator=(const UbusService &) = delete;

    // Connects to `socket` (null: the default) and adds the connection to
    // the event loop; after a lost connection it reconnects once a second.
    // Prints the reason and returns false when there is no broker.
    bool connect(const char *socket);
    // Registers both objects. Returns false, after printing why, when one of
    // them cannot be registered (modbus_data taken by another service).
    bool register_objects();

    // Queues `n` (dropping the oldest when full) and answers a held call.
    void publish(const Notification &n);

    std::size_t held_calls() const { return held_.size(); }

    // The method handlers, called through the C tables of ubus_objects.c.
    int on_notification_call(ubus_request_data *req);
    int on_status_call(ubus_request_data *req);

    // An object, context or timer registered by address, with its owner
    // beside it: the callbacks get the slot's first member back.
    struct ObjectSlot {
        ubus_object object;
        UbusService *owner;
    };

  private:
    struct ContextSlot {
        ubus_context ctx;
        UbusService *owner;
    };
    struct TimerSlot {
        uloop_timeout timer;
        UbusService *owner;
    };
    struct HeldCall {
        ubus_request_data request;
        int64_t deadline_ms; // monotonic
    };

    // Sends the oldest notification as the reply to `req`; pops it once sent.
    bool reply_with_front(ubus_request_data *req);
    void serve_held_calls();
    void arm_hold_timer();
    void expire_held_calls();
    void reconnect();
    void lost_connection();
    void add_status_devices();
    void add_status_alarms();

    static void on_hold_timer(uloop_timeout *timer);
    static void on_reconnect_timer(uloop_timeout *timer);
    static void on_connection_lost(ubus_context *ctx);

    const Config &config_;
    const Monitor &monitor_;
    NotificationQueue &queue_;
    // Held by value so that the connection-lost callback finds its owner;
    // set up by connect(), shut down by the destructor.
    ContextSlot conn_{};
    bool connected_ = false;
    const char *socket_ = nullptr;
    ObjectSlot modbus_data_{};
    ObjectSlot status_{};
    TimerSlot hold_timer_{};
    TimerSlot reconnect_timer_{};
    std::deque<HeldCall> held_;
    blob_buf buf_{};
    bool dropping_ = false; // the last publish dropped a notification
};

} // namespace regwatch
