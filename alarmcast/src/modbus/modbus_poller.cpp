/*
 * Polls the Modbus alarm service over ubus on the event loop and turns each notification it
 * returns into one guarded alert. poll looks up the service object and calls its notification
 * method asynchronously, passing the last written id as "ack". reply_received skips repeats and
 * hands new notifications to handle_modbus_reply. The poller moves between down, idle and calling.
 * complete_call goes back to idle, and the next poll is armed only once no Modbus alert waits in
 * the intake queue, which the eventfd watch signals. While a call waits, check_service restarts it
 * if the object vanished or changed id; losing the link aborts the call until link_changed(true)
 * arrives.
 */
#include "modbus/modbus_poller.h"

#include "ack/ack_desk.h"
#include "json_doc.h"
#include "modbus/modbus_policy.h"
#include "protection/admission.h"
#include "spool/spool_writer.h"
#include "timestamp.h"

#include "daemonkit/console.h"
#include "daemonkit/stop_signals.h"
#include "daemonkit/ubus_names.h"

#include <cstdio>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;
using daemonkit::text_or_empty;

namespace
{

constexpr char kServicePath[] = MODBUS_DATA_OBJECT;
constexpr char kMethod[] = MODBUS_NOTIFICATION_METHOD;
constexpr char kAckArg[] = "ack";
// Delays in milliseconds: 1 before a poll, 1000 between failed lookups and between service checks.
constexpr int kPollDelayMs = 1;
constexpr int kRetryDelayMs = 1000;
constexpr int kServiceCheckMs = 1000;

// json_object_get_string renders non-string members, such as numbers and booleans, as their JSON
// text, so a numeric Device_ID still reaches the alert.
const char *member_text(json_object *document, const char *key)
{
    return text_or_empty(json_object_get_string(json_member(document, key)));
}

} // namespace

ModbusPoller::ModbusPoller(daemonkit::UbusLink &link, const char *spool_prefix,
                           const AlertSink &sink, FloodGuard *guard, AckDesk *desk)
    : link_(link), spool_prefix_(spool_prefix), sink_(sink), guard_(guard), desk_(desk),
      drained_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // From here on, link changes update state_; the destructor unregisters this callback before
    // the poller dies.
    link_.on_state_change([this](bool up) { link_changed(up); });
    // If eventfd failed, no watch is set up and poll falls back to rechecking the queue every 100
    // ms.
    if (drained_fd_) {
        drained_watch_.handle.fd = drained_fd_.get();
        drained_watch_.handle.cb = alerts_written;
        drained_watch_.owner = this;
        uloop_fd_add(&drained_watch_.handle, ULOOP_READ);
        sink_.queue.notify_drained(AlertOrigin::modbus, drained_fd_.get());
    }
}

ModbusPoller::~ModbusPoller()
{
    // Aborts a waiting call first, so no reply can reach a destroyed poller through request_.priv.
    give_up_call();
    blob_buf_free(&call_args_);
    link_.on_state_change(nullptr);
    if (drained_fd_) {
        // The queue stops writing to the eventfd before drained_fd_ closes it.
        sink_.queue.notify_drained(AlertOrigin::modbus, -1);
        uloop_fd_delete(&drained_watch_.handle);
    }
}

void ModbusPoller::schedule_poll()
{
    // Both conditions are needed: calling means a reply is still due, and pending alerts mean the
    // service must keep its notification unacknowledged until they are written.
    if (state_ == State::idle && sink_.queue.pending(AlertOrigin::modbus) == 0)
        poll_timer_.set(kPollDelayMs);
}

void ModbusPoller::alerts_written(uloop_fd *watch, unsigned int)
{
    uint64_t count;
    // Reads until the nonblocking eventfd is empty; otherwise it stays readable and the loop calls
    // back at once.
    while (read(watch->fd, &count, sizeof count) > 0) {
    }
    // Recovers the poller from the embedded uloop_fd through the owner set in the constructor.
    daemonkit::OwnerSlot<uloop_fd, ModbusPoller>::owner_of(watch).schedule_poll();
}

void ModbusPoller::start()
{
    // A link that is already down waits for link_changed(true) instead of polling.
    state_ = link_.up() ? State::idle : State::down;
    if (state_ == State::idle)
        poll_timer_.set(kPollDelayMs);
}

void ModbusPoller::link_changed(bool up)
{
    if (!up) {
        // The aborted call is not acknowledged, so per the id rule the service will send that
        // notification again.
        give_up_call();
        poll_timer_.cancel();
        state_ = State::down;
        sink_.status.set_error("connection to ubus lost");
        return;
    }
    // Told only after a reconnect.
    sink_.status.add(StatusCounter::ubus_reconnects);
    sink_.status.set_recovery("connection to ubus made again");
    state_ = State::idle;
    // The poll still waits for any alerts of the last notification to be written.
    schedule_poll();
}

void ModbusPoller::poll()
{
    // Ignores a timer that fires while down or calling.
    if (state_ != State::idle)
        return;
    // The last notification's alerts still wait: its wake-up polls again.
    // Without the eventfd, look again a little later.
    if (sink_.queue.pending(AlertOrigin::modbus) > 0) {
        if (!drained_fd_)
            poll_timer_.set(kRetryDelayMs / 10);
        return;
    }
    uint32_t id = 0;
    if (link_.lookup_id(kServicePath, &id) != 0) {
        // A lookup that lost the connection left the poller down; one cut
        // by a stop is no failure.
        if (state_ == State::idle && !daemonkit::stop_requested()) {
            sink_.status.set_error("Failed to look up test object");
            lookup_failure_.failed();
            poll_timer_.set(kRetryDelayMs);
        }
        return;
    }
    // Recovery is reported only when lookup_failure_ has recorded a run of failures.
    if (lookup_failure_.run() > 0)
        sink_.status.set_recovery("modbus_data found again");
    lookup_failure_.ended();
    // The arguments are rebuilt for each poll, so "ack" carries the current written_id_; for
    // example, after id 7 is handled, the next call sends ack 7.
    blob_buf_init(&call_args_, 0);
    blobmsg_add_u64(&call_args_, kAckArg, written_id_);
    // No state changes on failure; if still idle the poll retries after 1 ms, while a failure that
    // took the link down leaves the poller down.
    if (ubus_invoke_async(link_.context(), id, kMethod, call_args_.head, &request_) != 0) {
        if (state_ == State::idle)
            poll_timer_.set(kPollDelayMs);
        return;
    }
    sink_.status.add(StatusCounter::modbus_polls);
    // Callbacks and priv are set before ubus_complete_request_async hands the request to the event
    // loop, so its reply reaches this poller.
    request_.data_cb = reply_received;
    request_.complete_cb = complete_call;
    request_.priv = this;
    // Only complete_call, give_up_call (also via link loss or check_service) leaves calling.
    state_ = State::calling;
    called_object_ = id;
    service_check_timer_.set(kServiceCheckMs);
    ubus_complete_request_async(link_.context(), &request_);
}

void ModbusPoller::give_up_call()
{
    // Does nothing unless calling, so the destructor and link_changed may call it in any state.
    if (state_ != State::calling)
        return;
    ubus_abort_request(link_.context(), &request_);
    // The poll timer is not armed here; each caller decides when to poll again.
    state_ = State::idle;
    service_check_timer_.cancel();
}

void ModbusPoller::complete_call(ubus_request *request, int)
{
    auto *poller = static_cast<ModbusPoller *>(request->priv);
    // A completion arriving after the call was given up finds state_ no longer calling and changes
    // nothing.
    if (poller->state_ != State::calling)
        return;
    poller->state_ = State::idle;
    poller->service_check_timer_.cancel();
    poller->schedule_poll();
}

void ModbusPoller::check_service()
{
    if (state_ != State::calling)
        return;
    uint32_t id = 0;
    const int status = link_.lookup_id(kServicePath, &id);
    // The reply may have come in, or the link gone, during the lookup.
    if (state_ != State::calling)
        return;
    // The same object is still registered, so the poller keeps waiting and checks again in a
    // second. A failed lookup or a new id means the call can no longer be answered.
    if (status == 0 && id == called_object_) {
        service_check_timer_.set(kServiceCheckMs);
        return;
    }
    give_up_call();
    // Polls again at once, which calls the newly found object.
    poll_timer_.set(kPollDelayMs);
}

void ModbusPoller::reply_received(ubus_request *request, int, blob_attr *message)
{
    auto *poller = static_cast<ModbusPoller *>(request->priv);
    const std::optional<uint64_t> id = modbus_reply_id(message);
    // Example: with written_id_ 7, a reply with id 7 is skipped and one with id 8 is handled; a
    // reply without an id is always handled.
    if (id && *id <= poller->written_id_) {
        // Sent again because our acknowledgement did not reach the service.
        poller->sink_.status.add(StatusCounter::duplicates_skipped);
        console_print(Stream::out, "\nModbus notification %llu was written already: skipped\n",
                      static_cast<unsigned long long>(*id));
        return;
    }
    handle_modbus_reply(message, poller->spool_prefix_, poller->sink_, poller->guard_,
                        poller->desk_);
    // The next call follows once its alerts are written, and acknowledges it.
    if (id)
        poller->written_id_ = *id;
}

std::optional<uint64_t> modbus_reply_id(blob_attr *message)
{
    // Zeroed so that absent fields, and every field of a null message, stay null.
    blob_attr *fields[MODBUS_REPLY_POLICY_COUNT] = {};
    if (message)
        blobmsg_parse(modbus_reply_policy, MODBUS_REPLY_POLICY_COUNT, fields, blob_data(message),
                      blob_len(message));
    blob_attr *id = fields[MODBUS_REPLY_ID];
    if (!id)
        return std::nullopt;
    // Type and exact length are both checked; a negative value counts as no id, so int32 -1 is
    // handled rather than skipped.
    if (blobmsg_type(id) == BLOBMSG_TYPE_INT32 && blobmsg_data_len(id) == 4) {
        const auto value = static_cast<int32_t>(blobmsg_get_u32(id));
        return value < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(value));
    }
    if (blobmsg_type(id) == BLOBMSG_TYPE_INT64 && blobmsg_data_len(id) == 8) {
        const auto value = static_cast<int64_t>(blobmsg_get_u64(id));
        return value < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(value));
    }
    return std::nullopt;
}

void handle_modbus_reply(blob_attr *message, const char *spool_prefix, const AlertSink &sink,
                         FloodGuard *guard, AckDesk *desk)
{
    blob_attr *fields[MODBUS_REPLY_POLICY_COUNT] = {};
    if (message)
        blobmsg_parse(modbus_reply_policy, MODBUS_REPLY_POLICY_COUNT, fields, blob_data(message),
                      blob_len(message));
    // A "message" that is absent or not a string, which blobmsg_parse leaves null under the
    // policy, counts as malformed.
    if (!fields[MODBUS_REPLY_MESSAGE]) {
        sink.status.add(StatusCounter::modbus_malformed);
        if (daemonkit::console_message_log())
            console_write(Stream::out, "No data received\n");
        return;
    }
    handle_modbus_notification(blobmsg_get_string(fields[MODBUS_REPLY_MESSAGE]), spool_prefix, sink,
                               guard, desk);
}

void handle_modbus_notification(const char *text, const char *spool_prefix, const AlertSink &sink,
                                FloodGuard *guard, AckDesk *desk)
{
    // Counted before parsing, so a malformed notification is counted both here and as malformed.
    sink.status.add(StatusCounter::modbus_notifications);
    if (daemonkit::console_message_log()) {
        const char *const line[] = {"\n", text, "\n"};
        daemonkit::console_write_pieces(Stream::out, line, 3);
    }
    char timestamp[kTimestampSize];
    format_timestamp(timestamp);

    JsonDoc document(json_tokener_parse(text));
    // json_tokener_parse returns null for unparsable text, and null is not an object, so both
    // cases are dropped here.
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
    const char *recipients = member_text(document.get(), "Notification_Recipient");
    AlertNote note;
    // The note is filled only when a tap listens; its text points into the local alert buffer,
    // valid only during this call.
    if (sink.tap) {
        note.source = AlertSource::modbus;
        note.text = alert;
        note.received_ms = now_ms();
        note.point.device = member_text(document.get(), "Device_ID");
        note.point.register_name = member_text(document.get(), "Register_Name");
        note.point.modbus_value = member_text(document.get(), "Value");
        note.point.status = member_text(document.get(), "Alarm_Status");
    }
    AlertNote *described = sink.tap ? &note : nullptr;
    const std::string value = member_text(document.get(), "Value");
    const std::string alarm = member_text(document.get(), "Alarm_Status");
    const std::string point = std::string(member_text(document.get(), "Device_ID")) + "/" +
                              member_text(document.get(), "Register_Name");
    // Example: Value "12" and Alarm_Status "High" give state "12\x1fHigh" and status "12 High"; an
    // empty alarm gives status "12". The separator keeps value and alarm apart in the compared
    // state.
    const std::string state = value + '\x1f' + alarm;
    const std::string status = alarm.empty() ? value : value + " " + alarm;
    const std::string register_name = member_text(document.get(), "Register_Name");
    // Device "3" and register "Temp" give "device 3, register Temp"; an empty register name gives
    // "device 3".
    const std::string source = std::string("device ") + member_text(document.get(), "Device_ID") +
                               (register_name.empty() ? "" : ", register " + register_name);
    const GuardedAlert guarded{.rule = "modbus",
                               .point = point,
                               .value = state,
                               .status = status,
                               .wall_ms = now_ms(),
                               .holdoff = Holdoff::applies,
                               .source = source};
    // When the desk's Modbus settings ask for acknowledgement, the desk admits the alert;
    // otherwise admit_alert gets the guard, which may be null.
    if (desk && desk->settings().modbus.acknowledge)
        desk->admit(desk->settings().modbus, guarded, sink, spool_prefix, recipients, alert,
                    described);
    else
        admit_alert(guard, guarded, sink, spool_prefix, recipients, alert, described);
}
