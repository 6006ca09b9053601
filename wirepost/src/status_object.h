/*
 * The ubus object `wirepost` (type `wirepost`): the operator's view of the
 * daemon. The tables are in status_object_tables.c, the handlers in
 * status_object.cpp.
 *
 *   status  the link's state and its counters (link_stats.h)
 *   config  the configuration as loaded, and its warnings
 */
#ifndef WIREPOST_STATUS_OBJECT_H
#define WIREPOST_STATUS_OBJECT_H

#include "daemonkit/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    WIREPOST_STATUS_METHOD_STATUS,
    WIREPOST_STATUS_METHOD_CONFIG,
    WIREPOST_STATUS_METHOD_COUNT,
};

/* The description of the object `wirepost`; StatusObject copies it. */
extern const struct ubus_object wirepost_status_template;

/* Handlers of `status` and `config`, run by libubus on the main thread. */
int wirepost_status_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *method,
                            struct blob_attr *msg);
int wirepost_config_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *method,
                            struct blob_attr *msg);

#ifdef __cplusplus
}

#include "daemonkit/ubus_handler.h"

class TcpLink;
class WirepostConfig;

// What the configuration method reports besides the loaded package.
struct ConfigReport {
    const char *path = nullptr; // -p/--path, or null for libuci's default
};

// The object `wirepost` together with the link and the configuration it
// reports on; all three outlive it. Registered by address: it must not move
// while the connection lives.
struct StatusObject {
    StatusObject(const TcpLink &link_of, const WirepostConfig &config_of,
                 const ConfigReport &config_report)
        : link(&link_of), config(&config_of), report(&config_report)
    {
        slot.handle = wirepost_status_template;
        slot.owner = this;
    }
    ~StatusObject() { blob_buf_free(&reply); }
    StatusObject(const StatusObject &) = delete;
    StatusObject &operator=(const StatusObject &) = delete;

    daemonkit::UbusObjectSlot<StatusObject> slot; // registered by address
    const TcpLink *link;
    const WirepostConfig *config;
    const ConfigReport *report;
    blob_buf reply{}; // main thread only
};
#endif

#endif /* WIREPOST_STATUS_OBJECT_H */
