// wirepost's connection to ubusd: connecting, registering wirepost-obj and, when the connection
// is lost, reconnecting once a second and registering the object again.
#pragma once

extern "C" {
#include <libubus.h>
}

// The connection, made by connect_ubus; main thread only.
extern struct ubus_context *ubus_ctx;

// Connects on the default socket and adds the connection to the event loop (uloop_init must
// have run). Prints "Fail to connect to ubusd!" and returns false when there is no ubusd.
bool connect_ubus();

// Registers wirepost-obj and prints the outcome. The event loop runs either way.
void register_forward_object();
