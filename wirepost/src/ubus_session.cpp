#include "ubus_session.h"

#include "forward_method.h"
#include "status_object.h"

#include <cstdio>

struct ubus_context *ubus_ctx;

namespace
{

constexpr int reconnect_interval_ms = 1000;

struct uloop_timeout reconnect_timer;

void print_registration(int result)
{
    if (result != 0)
        puts("Fail to register an object to ubus.");
    else
        printf("Add '%s' to ubus @%u successfully.\n", wirepost_obj.name, wirepost_obj.id);
}

// ubus_reconnect registers the context's objects again on the new connection. The id is
// cleared first: a failed re-registration may leave the old one in place, which must not be
// reported as a success. An object that is not registered afterwards (also one whose first
// registration failed) is registered once more here.
void reconnect(struct uloop_timeout *timer)
{
    wirepost_obj.id = 0;
    if (ubus_reconnect(ubus_ctx, nullptr) != 0) {
        uloop_timeout_set(timer, reconnect_interval_ms);
        return;
    }
    ubus_add_uloop(ubus_ctx);
    if (wirepost_obj.id == 0)
        register_forward_object();
    else
        print_registration(0);
}

// The default handler would leave the daemon idle for ever once ubusd is gone.
void connection_lost(struct ubus_context *ctx)
{
    fputs("Connection to ubusd lost, reconnecting.\n", stderr);
    uloop_fd_delete(&ctx->sock);
    reconnect_timer.cb = reconnect;
    uloop_timeout_set(&reconnect_timer, reconnect_interval_ms);
}

} // namespace

bool connect_ubus()
{
    ubus_ctx = ubus_connect(nullptr);
    if (!ubus_ctx) {
        puts("Fail to connect to ubusd!");
        return false;
    }
    ubus_ctx->connection_lost = connection_lost;
    ubus_add_uloop(ubus_ctx);
    return true;
}

void register_forward_object()
{
    print_registration(ubus_add_object(ubus_ctx, &wirepost_obj));
    // The status object says nothing when it is registered: the lines about
    // the forwarding object stay as they were.
    if (wirepost_status_obj.id != 0)
        return;
    const int result = ubus_add_object(ubus_ctx, &wirepost_status_obj);
    if (result != 0)
        printf("Fail to register the object wirepost: %s\n", ubus_strerror(result));
}
