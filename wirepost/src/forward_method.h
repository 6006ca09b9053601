/*
 * The ubus object of wirepost: `wirepost-obj` (type `wirepost_uobj`) with the one method
 * `wirepost_method`, which forwards its "msg" text to the TCP server and always answers with
 * the same acknowledgement. The tables are in forward_object.c.
 */
#ifndef WIREPOST_FORWARD_METHOD_H
#define WIREPOST_FORWARD_METHOD_H

#ifdef __cplusplus
extern "C" {
#endif

#include <libubus.h>

enum {
    FORWARD_MSG,
    FORWARD_POLICY_COUNT,
};

extern const struct blobmsg_policy forward_policy[FORWARD_POLICY_COUNT];
extern struct ubus_object wirepost_obj;

/* Handler of `wirepost_method`, run by libubus on the main thread. Returns the result of
 * ubus_send_reply, which becomes the call's status. */
int forward_method_handler(struct ubus_context *ctx, struct ubus_object *obj,
                           struct ubus_request_data *req, const char *method,
                           struct blob_attr *msg);

#ifdef __cplusplus
}
#endif

#endif /* WIREPOST_FORWARD_METHOD_H */
