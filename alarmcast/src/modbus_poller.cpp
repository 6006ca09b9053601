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

#include <sys/eventfd.h>
#include <unistd.h>

namespace
{

constexpr int kPollDelayMs = 1;
constexpr int kRetryDelayMs = 1000;
// While a call waits for its reply, the service's object is looked up this
// often: a service that went away (or came back as a new object) can no
// longer answer the call, which is then given up and made again.
constexpr int kServiceCheckMs = 1000;

ubus_context *poll_ctx = nullptr;
const AlertSink *poll_sink = nullptr;
// Readable when the writer has written the last alert of a notification.
uloop_fd drained_watch{};
// False from a lost connection until ubus_reconnect succeeds; the poll timer
// does nothing meanwhile and the reconnect timer re-arms it.
bool ubus_link_up = false;
uloop_timeout poll_timer{};
uloop_timeout reconnect_timer{};
uloop_timeout service_check_timer{};

// The one outstanding call of modbus_notification, if any, and the object
// it went to. The call waits in the event loop rather than inside
// ubus_invoke: SIGTERM can end the daemon while the service holds a long
// poll, and the service check above can run.
ubus_request poll_request{};
bool call_pending = false;
uint32_t called_object = 0;

void give_up_call()
{
    if (!call_pending)
        return;
    ubus_abort_request(poll_ctx, &poll_request);
    call_pending = false;
    uloop_timeout_cancel(&service_check_timer);
}

// The next poll, once the last notification's alerts are written.
void schedule_poll()
{
    if (ubus_link_up && !call_pending && poll_sink->queue.pending(AlertOrigin::modbus) == 0)
        uloop_timeout_set(&poll_timer, kPollDelayMs);
}

void alerts_drained(uloop_fd *watch, unsigned int)
{
    uint64_t count;
    while (read(watch->fd, &count, sizeof count) > 0) {
    }
    schedule_poll();
}

void complete_call(ubus_request *, int)
{
    call_pending = false;
    uloop_timeout_cancel(&service_check_timer);
    schedule_poll();
}

void check_service(uloop_timeout *timer)
{
    if (!call_pending || !ubus_link_up)
        return;
    uint32_t id = 0;
    const int status = ubus_lookup_id(poll_ctx, "modbus_data", &id);
    // The reply may have come in during the lookup.
    if (!call_pending || !ubus_link_up)
        return;
    if (status == 0 && id == called_object) {
        uloop_timeout_set(timer, kServiceCheckMs);
        return;
    }
    give_up_call();
    uloop_timeout_set(&poll_timer, kPollDelayMs);
}

void try_reconnect(uloop_timeout *timer)
{
    if (ubus_reconnect(poll_ctx, nullptr) != 0) {
        uloop_timeout_set(timer, kRetryDelayMs);
        return;
    }
    uloop_fd_add(&poll_ctx->sock, ULOOP_BLOCKING | ULOOP_READ);
    ubus_link_up = true;
    poll_sink->status.add(StatusCounter::ubus_reconnects);
    schedule_poll();
}

// Replaces libubus's default, which leaves the loop idle for ever once the
// broker has gone: report once, then try to reconnect every second.
void handle_connection_lost(ubus_context *)
{
    give_up_call();
    if (!ubus_link_up)
        return;
    ubus_link_up = false;
    poll_sink->status.set_error("connection to ubus lost");
    fputs("Connection to ubus lost; reconnecting every second\n", stderr);
    uloop_timeout_set(&reconnect_timer, kRetryDelayMs);
}

const char *member_text(json_object *document, const char *key)
{
    return text_or_empty(json_object_get_string(json_member(document, key)));
}

} // namespace

void start_modbus_poller(ubus_context *ctx, const AlertSink &sink)
{
    poll_ctx = ctx;
    poll_sink = &sink;
    drained_watch.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (drained_watch.fd >= 0) {
        drained_watch.cb = alerts_drained;
        uloop_fd_add(&drained_watch, ULOOP_READ);
        sink.queue.notify_drained(AlertOrigin::modbus, drained_watch.fd);
    }
    ubus_link_up = true;
    ctx->connection_lost = handle_connection_lost;
    reconnect_timer.cb = try_reconnect;
    service_check_timer.cb = check_service;
    poll_timer.cb = poll_modbus_notification;
    uloop_timeout_set(&poll_timer, kPollDelayMs);
}

void stop_modbus_poller()
{
    give_up_call();
    uloop_timeout_cancel(&poll_timer);
    uloop_timeout_cancel(&reconnect_timer);
    if (drained_watch.fd >= 0) {
        poll_sink->queue.notify_drained(AlertOrigin::modbus, -1);
        uloop_fd_delete(&drained_watch);
        close(drained_watch.fd);
        drained_watch.fd = -1;
    }
}

void poll_modbus_notification(uloop_timeout *timer)
{
    // Without its eventfd the poller falls back to checking the queue.
    if (poll_sink->queue.pending(AlertOrigin::modbus) > 0) {
        if (drained_watch.fd < 0)
            uloop_timeout_set(timer, kPollDelayMs * 100);
        return;
    }
    if (!ubus_link_up || call_pending)
        return;
    uint32_t id = 0;
    if (ubus_lookup_id(poll_ctx, "modbus_data", &id) != 0) {
        if (ubus_link_up) {
            poll_sink->status.set_error("Failed to look up test object");
            fputs("Failed to look up test object\n", stderr);
            uloop_timeout_set(timer, kRetryDelayMs);
        }
        return;
    }
    if (ubus_invoke_async(poll_ctx, id, "modbus_notification", nullptr, &poll_request) != 0) {
        if (ubus_link_up)
            uloop_timeout_set(timer, kPollDelayMs);
        return;
    }
    poll_sink->status.add(StatusCounter::modbus_polls);
    poll_request.data_cb = handle_modbus_reply;
    poll_request.complete_cb = complete_call;
    call_pending = true;
    called_object = id;
    uloop_timeout_set(&service_check_timer, kServiceCheckMs);
    ubus_complete_request_async(poll_ctx, &poll_request);
}

void handle_modbus_reply(ubus_request *, int, blob_attr *message)
{
    blob_attr *fields[MODBUS_REPLY_MAX] = {};
    if (message)
        blobmsg_parse(modbus_reply_policy, MODBUS_REPLY_MAX, fields, blob_data(message),
                      blob_len(message));
    if (!fields[MODBUS_REPLY_MESSAGE]) {
        poll_sink->status.add(StatusCounter::modbus_malformed);
        StdoutLock lock;
        puts("No data received");
        return;
    }
    handle_modbus_notification(*poll_sink, blobmsg_get_string(fields[MODBUS_REPLY_MESSAGE]));
}

void handle_modbus_notification(const AlertSink &sink, const char *text)
{
    sink.status.add(StatusCounter::modbus_notifications);
    {
        StdoutLock lock;
        printf("\n%s\n", text);
    }
    char timestamp[kTimestampSize];
    format_timestamp(timestamp);

    JsonDoc document(json_tokener_parse(text));
    if (!json_object_is_type(document.get(), json_type_object)) {
        sink.status.add(StatusCounter::modbus_malformed);
        return;
    }
    char alert[kAlertTextSize];
    snprintf(alert, sizeof alert,
             "Timestamp: %s, Device Id: %s, Register Name: %s, Value: %s, Alarm Status: %s.",
             timestamp, member_text(document.get(), "Device_ID"),
             member_text(document.get(), "Register_Name"), member_text(document.get(), "Value"),
             member_text(document.get(), "Alarm_Status"));
    sink.queue.push_recipients(sink.origin, default_spool_prefix(),
                               member_text(document.get(), "Notification_Recipient"), alert);
}
