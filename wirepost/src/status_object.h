/*
 * The ubus object `wirepost` (type `wirepost`) with the method `status`: the
 * link's state and its counters (link_stats.h). The tables are in
 * status_object_tables.c, the handler in status_object.cpp.
 */
#ifndef WIREPOST_STATUS_OBJECT_H
#define WIREPOST_STATUS_OBJECT_H

#include "daemonkit/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The description of the object `wirepost`; StatusObject copies it. */
extern const struct ubus_object wirepost_status_template;

/* Handler of `status`, run by libubus on the main thread. */
int wirepost_status_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *method,
                            struct blob_attr *msg);

#ifdef __cplusplus
}

class TcpLink;

// The object `wirepost` together with the link it reports on. Registered by
// address: it must not move while the connection lives.
struct StatusObject {
    explicit StatusObject(const TcpLink &link_of) : object(wirepost_status_template), link(&link_of)
    {
    }
    ~StatusObject() { blob_buf_free(&reply); }
    StatusObject(const StatusObject &) = delete;
    StatusObject &operator=(const StatusObject &) = delete;

    ubus_object object; // first member: the handler casts back
    const TcpLink *link;
    blob_buf reply{}; // main thread only
};
#endif

#endif /* WIREPOST_STATUS_OBJECT_H */
