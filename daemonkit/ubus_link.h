// A daemon's one connection to ubusd: connected at start-up, reconnected once
// a second after a loss, and with a time limit on every synchronous call.
//
// libubus's synchronous calls (lookup, object registration) wait for ever
// when the broker hangs, and neither a stop signal nor a uloop timer can end
// that wait. Every synchronous call made through the link is bounded
// (BoundedWait): when the broker does not answer within kSyncCallLimitMs, or
// a stop signal arrives, the call fails as if the connection were lost, and
// the link reconnects once a second.
#pragma once

#include "platform.h"
#include "timer.h"

#include <string>

namespace daemonkit
{

// Time limit of one synchronous call (the broker answers a lookup in well
// under a millisecond on a router).
constexpr int kSyncCallLimitMs = 2000;
// Pause between reconnect attempts.
constexpr int kReconnectDelayMs = 1000;

class UbusLink
{
  public:
    // Told when the connection goes (`up` false) and when a reconnect made it
    // anew (`up` true); ubus_reconnect has already registered the context's
    // objects again by then.
    using StateHandler = std::function<void(bool up)>;

    UbusLink() = default;
    ~UbusLink(); // frees the connection
    UbusLink(const UbusLink &) = delete;
    UbusLink &operator=(const UbusLink &) = delete;

    // Connects to the broker at $UBUS_SOCKET, or at libubus's default socket
    // when that is unset or empty, and adds the connection to the event loop
    // (uloop_init must have run). False when there is no broker. Reconnects
    // go to the same socket.
    bool connect();

    // connect(), and while there is no broker, the same again once a second
    // with the event loop running in between; `waiting` runs once, at the
    // first failure. False only when a stop came first.
    bool connect_waiting(const std::function<void()> &waiting);

    // The socket connect() uses: $UBUS_SOCKET, or NULL for the default.
    static const char *socket_path();

    void on_state_change(StateHandler handler) { state_handler_ = std::move(handler); }

    ubus_context *context() const { return ctx_; }
    bool up() const { return up_; }

    // Bounded ubus_lookup_id. Returns its status, or UBUS_STATUS_TIMEOUT when
    // the limit (or a stop) cut it; the link is then down.
    int lookup_id(const char *path, uint32_t *id);

    // Bounded ubus_add_object; the same results.
    int add_object(ubus_object *object);

  private:
    static void connection_lost(ubus_context *ctx);
    void try_reconnect();
    void go_down();
    template <typename Call> int bounded(Call call);

    ubus_context *ctx_ = nullptr;
    std::string socket_; // empty: the default socket
    bool up_ = false;
    Timer reconnect_timer_{[this] { try_reconnect(); }};
    StateHandler state_handler_;
};

} // namespace daemonkit
