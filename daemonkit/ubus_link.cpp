#include "ubus_link.h"

#include "console.h"
#include "stop_signals.h"

#include <cstdlib>

namespace daemonkit
{
namespace
{

// libubus hands its callbacks the context only; each context belongs to one
// link, found here (a daemon has one).
UbusLink *link_of_context = nullptr;

} // namespace

UbusLink::~UbusLink()
{
    if (ctx_)
        ubus_free(ctx_);
    if (link_of_context == this)
        link_of_context = nullptr;
}

const char *UbusLink::socket_path()
{
    const char *path = std::getenv("UBUS_SOCKET");
    return path && *path ? path : nullptr;
}

bool UbusLink::connect()
{
    // libubus itself reads no environment: the path is handed to it.
    const char *path = socket_path();
    if (path)
        socket_ = path;
    ctx_ = ubus_connect(path);
    if (!ctx_)
        return false;
    link_of_context = this;
    // The default handler would leave the loop idle for ever once the broker
    // has gone.
    ctx_->connection_lost = connection_lost;
    ubus_add_uloop(ctx_);
    up_ = true;
    return true;
}

bool UbusLink::connect_waiting(const std::function<void()> &waiting)
{
    if (connect())
        return true;
    if (stop_requested())
        return false;
    if (waiting)
        waiting();
    bool connected = false;
    Timer *retry_timer = nullptr;
    Timer retry([&] {
        if (connect()) {
            connected = true;
            uloop_end();
        } else {
            retry_timer->set(kReconnectDelayMs);
        }
    });
    retry_timer = &retry;
    retry.set(kReconnectDelayMs);
    // Ends at the connection or at a stop.
    uloop_run();
    return connected;
}

template <typename Call> int UbusLink::bounded(Call call)
{
    if (!up_)
        return UBUS_STATUS_CONNECTION_FAILED;
    int status;
    bool cut;
    {
        BoundedWait wait(&ctx_->sock.fd, kSyncCallLimitMs);
        status = call();
        cut = wait.cut();
    }
    if (!cut)
        return status;
    // The shut-down socket is noticed by the event loop too; going down here
    // makes the state plain at once.
    go_down();
    return UBUS_STATUS_TIMEOUT;
}

int UbusLink::lookup_id(const char *path, uint32_t *id)
{
    return bounded([&] { return ubus_lookup_id(ctx_, path, id); });
}

int UbusLink::add_object(ubus_object *object)
{
    return bounded([&] { return ubus_add_object(ctx_, object); });
}

void UbusLink::go_down()
{
    if (!up_)
        return;
    up_ = false;
    uloop_fd_delete(&ctx_->sock);
    if (stop_requested()) {
        uloop_end();
        return;
    }
    console_write(Stream::err, "Connection to ubus lost; reconnecting every second\n");
    reconnect_timer_.set(kReconnectDelayMs);
    if (state_handler_)
        state_handler_(false);
}

void UbusLink::connection_lost(ubus_context *ctx)
{
    if (link_of_context && link_of_context->ctx_ == ctx)
        link_of_context->go_down();
}

void UbusLink::try_reconnect()
{
    if (stop_requested())
        return;
    int status;
    {
        // ubus_reconnect registers the objects again, synchronously.
        BoundedWait wait(&ctx_->sock.fd, kSyncCallLimitMs);
        status = ubus_reconnect(ctx_, socket_.empty() ? nullptr : socket_.c_str());
        if (wait.cut())
            status = UBUS_STATUS_TIMEOUT;
    }
    if (status != 0) {
        reconnect_timer_.set(kReconnectDelayMs);
        return;
    }
    ubus_add_uloop(ctx_);
    up_ = true;
    console_write(Stream::err, "Connection to ubus made again\n");
    if (state_handler_)
        state_handler_(true);
}

} // namespace daemonkit
