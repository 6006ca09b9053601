// The method `alerts` of the object `alarmcast` (alarmcast_object.h): the
// open alerts, oldest reference first.
//
//     {"alerts": [{"ref": 17, "text": "...", "sent_to": ["+4911", "+4922"],
//                  "step": 0, "steps": 2, "since": 1709301909,
//                  "next_escalation": 1709302509}]}
//
// "step" counts the escalation steps taken, "steps" those configured;
// "next_escalation" (seconds since the epoch) only while a step is left.
#include "service/alarmcast_object.h"

namespace
{

int send_alerts(AlarmcastObject &object, ubus_context *ctx, ubus_request_data *req)
{
    blob_buf &reply = object.reply;
    blob_buf_init(&reply, 0);
    void *array = blobmsg_open_array(&reply, "alerts");
    const AckDesk *desk = object.alerts->desk;
    for (const OpenAlert &alert : desk ? desk->open_alerts() : std::vector<OpenAlert>{}) {
        void *entry = blobmsg_open_table(&reply, nullptr);
        blobmsg_add_u32(&reply, "ref", alert.ref);
        blobmsg_add_string(&reply, "text", alert.text.c_str());
        void *sent_to = blobmsg_open_array(&reply, "sent_to");
        for (const std::string &number : alert.sent_to)
            blobmsg_add_string(&reply, nullptr, number.c_str());
        blobmsg_close_array(&reply, sent_to);
        blobmsg_add_u32(&reply, "step", static_cast<uint32_t>(alert.steps_done));
        blobmsg_add_u32(&reply, "steps", static_cast<uint32_t>(alert.steps.size()));
        blobmsg_add_u64(&reply, "since", static_cast<uint64_t>(alert.since_ms / 1000));
        if (alert.escalating())
            blobmsg_add_u64(&reply, "next_escalation",
                            static_cast<uint64_t>(alert.due_wall_ms / 1000));
        blobmsg_close_table(&reply, entry);
    }
    blobmsg_close_array(&reply, array);
    return ubus_send_reply(ctx, req, reply.head);
}

} // namespace

int alarmcast_alerts_handler(struct ubus_context *ctx, struct ubus_object *obj,
                             struct ubus_request_data *req, const char *, struct blob_attr *)
{
    return daemonkit::call_owner<AlarmcastObject>(
        obj, [&](AlarmcastObject &object) { return send_alerts(object, ctx, req); });
}
