/*
 * The ubus object `wirepost` (type `wirepost`) with the method `status`: the
 * link's state and the counters of link_stats.h. The tables are in
 * status_object_tables.c, the handler in status_object.cpp.
 */
#ifndef WIREPOST_STATUS_OBJECT_H
#define WIREPOST_STATUS_OBJECT_H

#ifdef __cplusplus
extern "C" {
#endif

#include <libubus.h>

/* Registered by address: must not move while the connection lives. */
extern struct ubus_object wirepost_status_obj;

int wirepost_status_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *method,
                            struct blob_attr *msg);

#ifdef __cplusplus
}
#endif

#endif /* WIREPOST_STATUS_OBJECT_H */
