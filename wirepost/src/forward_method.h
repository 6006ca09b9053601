/*
 * The ubus object of wirepost: `wirepost-obj` (type `wirepost_uobj`) with the
 * one method `wirepost_method`, which forwards its "msg" text to the TCP
 * server and always answers with the same acknowledgement. The tables are in
 * forward_object.c.
 */
#ifndef WIREPOST_FORWARD_METHOD_H
#define WIREPOST_FORWARD_METHOD_H

#include "daemonkit/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    WIREPOST_METHOD_FORWARD, /* wirepost_method */
    WIREPOST_METHOD_COUNT,
};

enum {
    FORWARD_MSG,
    FORWARD_POLICY_COUNT,
};

extern const struct blobmsg_policy forward_policy[FORWARD_POLICY_COUNT];

/* The description of wirepost-obj; ForwardObject copies it. */
extern const struct ubus_object wirepost_obj_template;

/* Handler of `wirepost_method`, run by libubus on the main thread. Returns
 * the result of ubus_send_reply, which becomes the call's status. */
int wirepost_method_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *method,
                            struct blob_attr *msg);

#ifdef __cplusplus
}

#include "daemonkit/ubus_handler.h"

class TcpLink;

// Longest text forwarded: with its CR LF the line fills the 1024-byte
// forward buffer.
constexpr std::size_t kForwardTextMax = 1022;

// wirepost-obj together with the link its method writes to. Registered by
// address: it must not move while the connection lives.
struct ForwardObject {
    explicit ForwardObject(TcpLink &link_to) : link(&link_to)
    {
        slot.handle = wirepost_obj_template;
        slot.owner = this;
    }
    ~ForwardObject() { blob_buf_free(&reply); }
    ForwardObject(const ForwardObject &) = delete;
    ForwardObject &operator=(const ForwardObject &) = delete;

    daemonkit::UbusObjectSlot<ForwardObject> slot; // registered by address
    TcpLink *link;
    blob_buf reply{}; // every reply is built here; main thread only
};

// Builds the forwarded line: the text cut to kForwardTextMax characters,
// then CR LF. Returns its length.
std::size_t format_forward_line(const char *text, char (&line)[kForwardTextMax + 3]);
#endif

#endif /* WIREPOST_FORWARD_METHOD_H */
