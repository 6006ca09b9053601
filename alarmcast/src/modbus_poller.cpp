// Standard headers come before libubox's, whose utils.h defines macros
// (__constructor) that clash with names inside libstdc++.
#include <cstdio>

#include "modbus_poller.h"

#include "console.h"
#include "json_doc.h"
#include "modbus_policy.h"
#include "settings.h"
#include "spool_writer.h"
#include "timestamp.h"

namespace
{

constexpr int kPollDelayMs = 1;
constexpr int kRetryDelayMs = 1000;

ubus_context *poll_ctx = nullptr;
// False from a lost connection until ubus_reconnect succeeds; the poll timer
// does nothing meanwhile and the reconnect timer re-arms it.
bool ubus_link_up = false;
uloop_timeout poll_timer{};
uloop_timeout reconnect_timer{};

void try_reconnect(uloop_timeout *timer)
{
    if (ubus_reconnect(poll_ctx, nullptr) != 0) {
        uloop_timeout_set(timer, kRetryDelayMs);
        return;
    }
    uloop_fd_add(&poll_ctx->sock, ULOOP_BLOCKING | ULOOP_READ);
    ubus_link_up = true;
    uloop_timeout_set(&poll_timer, kPollDelayMs);
}

// Replaces libubus's default, which leaves the loop idle for ever once the
// broker has gone: report once, then try to reconnect every second.
void handle_connection_lost(ubus_context *)
{
    if (!ubus_link_up)
        return;
    ubus_link_up = false;
    fputs("Connection to ubus lost; reconnecting every second\n", stderr);
    uloop_timeout_set(&reconnect_timer, kRetryDelayMs);
}

const char *member_text(json_object *document, const char *key)
{
    return text_or_empty(json_object_get_string(json_member(document, key)));
}

} // namespace

void start_modbus_poller(ubus_context *ctx)
{
    poll_ctx = ctx;
    ubus_link_up = true;
    ctx->connection_lost = handle_connection_lost;
    reconnect_timer.cb = try_reconnect;
    poll_timer.cb = poll_modbus_notification;
    uloop_timeout_set(&poll_timer, kPollDelayMs);
}

void poll_modbus_notification(uloop_timeout *timer)
{
    if (!ubus_link_up)
        return;
    uint32_t id = 0;
    if (ubus_lookup_id(poll_ctx, "modbus_data", &id) != 0) {
        if (ubus_link_up) {
            fputs("Failed to look up test object\n", stderr);
            uloop_timeout_set(timer, kRetryDelayMs);
        }
        return;
    }
    ubus_invoke_fd(poll_ctx, id, "modbus_notification", nullptr, handle_modbus_reply, nullptr, 0,
                   -1);
    if (ubus_link_up)
        uloop_timeout_set(timer, kPollDelayMs);
}

void handle_modbus_reply(ubus_request *, int, blob_attr *message)
{
    blob_attr *fields[MODBUS_REPLY_MAX] = {};
    if (message)
        blobmsg_parse(modbus_reply_policy, MODBUS_REPLY_MAX, fields, blob_data(message),
                      blob_len(message));
    if (!fields[MODBUS_REPLY_MESSAGE]) {
        StdoutLock lock;
        puts("No data received");
        return;
    }
    handle_modbus_notification(blobmsg_get_string(fields[MODBUS_REPLY_MESSAGE]));
}

void handle_modbus_notification(const char *text)
{
    {
        StdoutLock lock;
        printf("\n%s\n", text);
    }
    char timestamp[kTimestampSize];
    format_timestamp(timestamp);

    JsonDoc document(json_tokener_parse(text));
    if (!json_object_is_type(document.get(), json_type_object))
        return;
    char alert[kAlertTextSize];
    snprintf(alert, sizeof alert,
             "Timestamp: %s, Device Id: %s, Register Name: %s, Value: %s, Alarm Status: %s.",
             timestamp, member_text(document.get(), "Device_ID"),
             member_text(document.get(), "Register_Name"), member_text(document.get(), "Value"),
             member_text(document.get(), "Alarm_Status"));
    write_sms_files(default_spool_prefix(), member_text(document.get(), "Notification_Recipient"),
                    alert);
}
