#include "status_object.h"

#include "link_stats.h"
#include "tcp_link.h"

const char *const link_counter_names[static_cast<int>(LinkCounter::count)] = {
    "connects",      "disconnects",          "messages_forwarded",
    "bytes_written", "dropped_disconnected", "write_failures",
};

LinkStats link_stats;

namespace
{

// Main thread only.
struct blob_buf status_buf;

} // namespace

int wirepost_status_handler(struct ubus_context *ctx, struct ubus_object *,
                            struct ubus_request_data *req, const char *, struct blob_attr *)
{
    blob_buf_init(&status_buf, 0);
    blobmsg_add_string(&status_buf, "link",
                       link_connected.load() == 1 ? "connected" : "disconnected");
    for (int i = 0; i < static_cast<int>(LinkCounter::count); ++i)
        blobmsg_add_u64(&status_buf, link_counter_names[i],
                        link_stats.get(static_cast<LinkCounter>(i)));
    return ubus_send_reply(ctx, req, status_buf.head);
}
