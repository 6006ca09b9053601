#include "status_object.h"

#include "link_stats.h"
#include "tcp_link.h"

const char *const link_counter_names[static_cast<int>(LinkCounter::count)] = {
    "connects",      "disconnects",          "messages_forwarded",
    "bytes_written", "dropped_disconnected", "write_failures",
};

int wirepost_status_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *, struct blob_attr *)
{
    static_assert(offsetof(StatusObject, object) == 0);
    StatusObject &self = *reinterpret_cast<StatusObject *>(obj);
    blob_buf &reply = self.reply;
    blob_buf_init(&reply, 0);
    blobmsg_add_string(&reply, "link", self.link->socket() >= 0 ? "connected" : "disconnected");
    for (int i = 0; i < static_cast<int>(LinkCounter::count); ++i)
        blobmsg_add_u64(&reply, link_counter_names[i],
                        self.link->stats().get(static_cast<LinkCounter>(i)));
    return ubus_send_reply(ctx, req, reply.head);
}
