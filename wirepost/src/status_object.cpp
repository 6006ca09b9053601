/*
 * Implements the status object's two handlers. The status reply says whether the TCP link holds a
 * socket and gives every LinkCounter as a 64-bit value; the config reply gives the configuration
 * path, whether it loaded, one table per mapped uplinker section and the mapper's warnings. Both
 * find their StatusObject through call_owner, build the reply in its single reply buffer, reset on
 * each call, and return ubus_send_reply's result.
 */
#include "status_object.h"

#include "forward_config.h"

#include "daemonkit/config_reply.h"
#include "link_stats.h"
#include "tcp_link.h"

// send_status pairs name i with LinkCounter i, so this order must follow the enum's.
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
    // A socket of 0 or more counts as connected.
    blobmsg_add_string(&reply, "link", self.link->socket() >= 0 ? "connected" : "disconnected");
    // Each counter is read under its own lock, one at a time, so the values are not taken at a
    // single instant.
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
    // Left out when no path was given and libuci's default directory was used.
    if (report.path)
        blobmsg_add_string(&reply, "path", report.path);
    blobmsg_add_u8(&reply, "loaded", self.config->loaded());
    const daemonkit::MappedPackage &mapped = self.config->mapped();
    void *array = blobmsg_open_array(&reply, "uplinkers");
    for (const daemonkit::MappedSection &section : mapped.sections) {
        // Array members carry no name.
        void *table = blobmsg_open_table(&reply, nullptr);
        daemonkit::add_section_members(reply, section);
        // The port the link would use: 0 for none.
        if (!section[UplinkerOption::port].set)
            blobmsg_add_u32(&reply, "port", 0);
        blobmsg_close_table(&reply, table);
    }
    blobmsg_close_array(&reply, array);
    // Warnings follow the array, after every section.
    daemonkit::add_warnings(reply, mapped.warnings);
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
