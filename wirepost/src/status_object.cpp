#include "status_object.h"

#include "forward_config.h"
#include "link_stats.h"
#include "tcp_link.h"

const char *const link_counter_names[static_cast<int>(LinkCounter::count)] = {
    "connects",      "disconnects",          "messages_forwarded",
    "bytes_written", "dropped_disconnected", "write_failures",
};

namespace
{

int send_status(StatusObject &self, ubus_context *ctx, ubus_request_data *req)
{
    blob_buf &reply = self.reply;
    blob_buf_init(&reply, 0);
    blobmsg_add_string(&reply, "link", self.link->socket() >= 0 ? "connected" : "disconnected");
    for (int i = 0; i < static_cast<int>(LinkCounter::count); ++i)
        blobmsg_add_u64(&reply, link_counter_names[i],
                        self.link->stats().get(static_cast<LinkCounter>(i)));
    return ubus_send_reply(ctx, req, reply.head);
}

int send_config(StatusObject &self, ubus_context *ctx, ubus_request_data *req)
{
    const ConfigReport &report = *self.report;
    blob_buf &reply = self.reply;
    blob_buf_init(&reply, 0);
    if (report.path)
        blobmsg_add_string(&reply, "path", report.path);
    blobmsg_add_u8(&reply, "loaded", self.config->loaded());
    void *array = blobmsg_open_array(&reply, "uplinkers");
    const forward_target *target;
    list_for_each_entry(target, &self.config->forward_targets(), list)
    {
        void *table = blobmsg_open_table(&reply, nullptr);
        blobmsg_add_string(&reply, "name", target->name);
        // Left out when absent or not taken (a warning says which).
        if (target->server)
            blobmsg_add_string(&reply, "server", target->server);
        blobmsg_add_u32(&reply, "port", static_cast<uint32_t>(target->port_number));
        blobmsg_close_table(&reply, table);
    }
    blobmsg_close_array(&reply, array);
    array = blobmsg_open_array(&reply, "warnings");
    for (const std::string &warning : report.warnings)
        blobmsg_add_string(&reply, nullptr, warning.c_str());
    blobmsg_close_array(&reply, array);
    return ubus_send_reply(ctx, req, reply.head);
}

} // namespace

int wirepost_status_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *, struct blob_attr *)
{
    return daemonkit::call_owner<StatusObject>(
        obj, [&](StatusObject &self) { return send_status(self, ctx, req); });
}

int wirepost_config_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *, struct blob_attr *)
{
    return daemonkit::call_owner<StatusObject>(
        obj, [&](StatusObject &self) { return send_config(self, ctx, req); });
}
