// The method `ack` of the object `alarmcast` (alarmcast_object.h):
// acknowledges an open alert from the router's side, for a control room
// over ubus. `ubus call alarmcast ack '{"ref": 17, "by": "control room"}'`
// tells everyone the alert reached who acknowledged ("by", default "ubus")
// and replies {"ref": 17, "acknowledged": true}. A missing or bad argument
// is status 2 (invalid argument), a reference no open alert has status 4
// (not found).
#include "service/alarmcast_object.h"

#include "ack/reply_parser.h"

#include <string>

namespace
{

constexpr std::size_t kMaxByChars = 32;

// A name fit for an SMS line: printable, no line break, at most 32 bytes.
bool usable_name(const std::string &name)
{
    if (name.empty() || name.size() > kMaxByChars)
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

int run_ack(AlarmcastObject &object, ubus_context *ctx, ubus_request_data *req, blob_attr *msg)
{
    AckDesk *desk = object.alerts->desk;
    blob_attr *args[ACK_POLICY_COUNT] = {};
    if (msg)
        blobmsg_parse(ack_policy, ACK_POLICY_COUNT, args, blob_data(msg), blob_len(msg));
    if (!args[ACK_REF])
        return UBUS_STATUS_INVALID_ARGUMENT;
    const auto ref = static_cast<int32_t>(blobmsg_get_u32(args[ACK_REF]));
    if (ref < 1 || ref > static_cast<int32_t>(kMaxAlertReference))
        return UBUS_STATUS_INVALID_ARGUMENT;
    std::string by = "ubus";
    if (args[ACK_BY]) {
        // The whole text counts: a zero byte inside makes it unusable.
        const std::size_t length = blobmsg_data_len(args[ACK_BY]);
        by.assign(blobmsg_get_string(args[ACK_BY]), length ? length - 1 : 0);
        if (!usable_name(by))
            return UBUS_STATUS_INVALID_ARGUMENT;
    }
    if (!desk || !desk->acknowledge(static_cast<uint32_t>(ref), by))
        return UBUS_STATUS_NOT_FOUND;
    blob_buf &reply = object.reply;
    blob_buf_init(&reply, 0);
    blobmsg_add_u32(&reply, "ref", static_cast<uint32_t>(ref));
    blobmsg_add_u8(&reply, "acknowledged", 1);
    return ubus_send_reply(ctx, req, reply.head);
}

} // namespace

int alarmcast_ack_handler(struct ubus_context *ctx, struct ubus_object *obj,
                          struct ubus_request_data *req, const char *, struct blob_attr *msg)
{
    return daemonkit::call_owner<AlarmcastObject>(
        obj, [&](AlarmcastObject &object) { return run_ack(object, ctx, req, msg); });
}
