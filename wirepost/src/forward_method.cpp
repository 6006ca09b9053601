/*
 * Implements wirepost_method: the handler finds its ForwardObject through call_owner, reads the
 * optional "msg" string, logs it, sends it as one CR LF line through the object's TcpLink, and
 * answers every call, with or without "msg", with the same one-string reply.
 */
#include "forward_method.h"

#include "tcp_link.h"

#include "daemonkit/console.h"

#include <cstdio>
#include <type_traits>

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;

static_assert(std::is_standard_layout_v<ForwardObject>);

namespace
{

constexpr char kReplyName[] = "wirepost reply";
constexpr char kReplyText[] = "Request is being proceeded!";

} // namespace

std::size_t format_forward_line(const char *text, char (&line)[kForwardTextMax + 3])
{
    // The precision caps the text at kForwardTextMax, so the line always fits: "abc" gives
    // "abc\r\n" and 5, a 2000-character text gives 1022 characters plus CR LF, 1024.
    const int length =
        snprintf(line, sizeof line, "%.*s\r\n", static_cast<int>(kForwardTextMax), text);
    return static_cast<std::size_t>(length);
}

namespace
{

int forward_text(ForwardObject &self, ubus_context *ctx, ubus_request_data *req, blob_attr *msg)
{
    // Zeroed so that a call without a message, or without a string "msg", leaves FORWARD_MSG null.
    blob_attr *fields[FORWARD_POLICY_COUNT] = {};
    if (msg)
        blobmsg_parse(forward_policy, FORWARD_POLICY_COUNT, fields, blob_data(msg), blob_len(msg));

    if (fields[FORWARD_MSG]) {
        const char *text = blobmsg_get_string(fields[FORWARD_MSG]);
        console_print(Stream::out, "Receive msg from caller: MSG='%s' \n", text);
        char line[kForwardTextMax + 3];
        const std::size_t length = format_forward_line(text, line);
        self.link->send_line(line, length);
    } else {
        // No line feed, and nothing is sent to the link.
        console_write(Stream::out, "Receive msg from caller: ");
    }

    // The one reply buffer is reset on each call and freed only by ~ForwardObject.
    blob_buf_init(&self.reply, 0);
    // sizeof counts the terminating zero: 27 characters give a payload of 28.
    blobmsg_add_field(&self.reply, BLOBMSG_TYPE_STRING, kReplyName, kReplyText, sizeof kReplyText);
    return ubus_send_reply(ctx, req, self.reply.head);
}

} // namespace

int wirepost_method_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *, struct blob_attr *msg)
{
    return daemonkit::call_owner<ForwardObject>(
        obj, [&](ForwardObject &self) { return forward_text(self, ctx, req, msg); });
}
