/*
 * Serves regwatch's ubus objects: modbus_notification hands out queued notifications, while status
 * and config report the monitor and the loaded configuration. publish and on_notification_call
 * both end in serve_held_calls. That function answers deferred calls newest first from held_ and
 * re-arms hold_timer_, whose expiry ends overdue calls through expire_held_calls. Every reply is
 * built in the single buf_, so each builder re-initializes it before use. The extern "C" handlers
 * at the end reach the service from the ubus object through call_owner.
 */
#include "ubus_service.h"

#include "names.h"
#include "ubus_objects.h"

#include "daemonkit/console.h"
#include "daemonkit/stop_signals.h"
#include "daemonkit/ubus_names.h"

#include <time.h>

#include <cstdio>

namespace regwatch
{

namespace
{

using daemonkit::console_print;
using daemonkit::Stream;

constexpr char kMessageAttr[] = "message";
constexpr char kIdAttr[] = "id";
// Acknowledgements above this are refused: ids start from the wall-clock
// time in microseconds, far below it, and numbering after such an ack must
// not wrap.
constexpr uint64_t kMaxAck = uint64_t{1} << 62;

// CLOCK_MONOTONIC keeps hold deadlines from moving when the wall clock is set. For example, 5 s
// and 250000000 ns give 5250 ms.
int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The argument "ack" of a call of modbus_notification.
struct AckArgument {
    bool given = false;
    bool refused = false; // not an integer from 0 to kMaxAck
    uint64_t id = 0;
};

// A missing message or a missing "ack" counts as not given. Any type other than a 4-byte int32 or
// an 8-byte int64 leaves value at -1 and is refused, as is anything above kMaxAck: 2^62 passes,
// 2^62 + 1 does not.
AckArgument parse_ack(blob_attr *msg)
{
    blob_attr *fields[REGWATCH_NOTIFICATION_POLICY_COUNT] = {};
    if (msg)
        blobmsg_parse(regwatch_notification_policy, REGWATCH_NOTIFICATION_POLICY_COUNT, fields,
                      blob_data(msg), blob_len(msg));
    blob_attr *attr = fields[REGWATCH_NOTIFICATION_ACK];
    if (!attr)
        return {};
    int64_t value = -1;
    // The 32-bit value is read as signed, so a negative JSON number stays negative and is refused.
    if (blobmsg_type(attr) == BLOBMSG_TYPE_INT32 && blobmsg_data_len(attr) == 4)
        value = static_cast<int32_t>(blobmsg_get_u32(attr));
    else if (blobmsg_type(attr) == BLOBMSG_TYPE_INT64 && blobmsg_data_len(attr) == 8)
        value = static_cast<int64_t>(blobmsg_get_u64(attr));
    if (value < 0 || static_cast<uint64_t>(value) > kMaxAck)
        return {true, true, 0};
    return {true, false, static_cast<uint64_t>(value)};
}

} // namespace

UbusService::UbusService(daemonkit::UbusLink &link, const Config &config, const Monitor &monitor,
                         NotificationQueue &queue)
    : config_(config), monitor_(monitor), queue_(queue), link_(link)
{
    // init_object links each slot back to this service, which is how call_owner finds it from a
    // handler.
    daemonkit::init_object(modbus_data_, this, MODBUS_DATA_OBJECT, regwatch_modbus_data_type);
    daemonkit::init_object(status_, this, "regwatch", regwatch_status_type);
    // The lambda captures this; the destructor clears it first, so a link change cannot reach a
    // destroyed service.
    link_.on_state_change([this](bool up) { link_changed(up); });
}

UbusService::~UbusService()
{
    link_.on_state_change(nullptr);
    blob_buf_free(&buf_);
}

bool UbusService::register_objects()
{
    bool ok = true;
    // Both objects are tried even after a failure, so status can still register while modbus_data
    // is taken.
    for (auto *slot : {&modbus_data_, &status_}) {
        const int status = link_.add_object(&slot->handle);
        // A stop during the start cuts the call: no error to report.
        if (status != 0 && daemonkit::stop_requested())
            return false;
        if (status != 0) {
            console_print(Stream::err, "cannot register the ubus object %s: %s\n",
                          slot->handle.name, ubus_strerror(status));
            ok = false;
        }
    }
    return ok;
}

void UbusService::publish(const Notification &n)
{
    std::string text = build_notification(n);
    console_print(Stream::out, "notification: %s\n", text.c_str());
    // push returns true when it dropped the oldest notification. dropping_ keeps the warning to
    // one per run of drops and resets at the first push that drops nothing.
    if (queue_.push(std::move(text))) {
        if (!dropping_)
            console_print(Stream::err, "notification queue full (%zu): dropping the oldest\n",
                          queue_.capacity());
        dropping_ = true;
    } else {
        dropping_ = false;
    }
    // The new notification goes to the newest held call straight away.
    serve_held_calls();
}

bool UbusService::reply_with_front(ubus_request_data *req, bool acks)
{
    const QueuedNotification &front = queue_.front();
    blob_buf_init(&buf_, 0);
    blobmsg_add_string(&buf_, kMessageAttr, front.text.c_str());
    blobmsg_add_u64(&buf_, kIdAttr, front.id);
    // A failed send returns before the queue is touched, so the notification is neither popped nor
    // marked.
    if (ubus_send_reply(link_.context(), req, buf_.head) != 0)
        return false; // the connection broke: the notification stays queued
    if (acks)
        queue_.mark_front_sent(); // kept until the caller acknowledges it
    else
        queue_.pop();
    return true;
}

void UbusService::serve_held_calls()
{
    // A caller that acknowledges waits in one call at a time; its older held
    // calls were given up (a reconnect) and end without the notification.
    bool acknowledging_served = false;
    while (!queue_.empty() && !held_.empty()) {
        // back() is the newest call, so it is served first.
        HeldCall call = held_.back();
        held_.pop_back();
        int status = UBUS_STATUS_NO_DATA;
        // Once one acknowledging call has received a notification, every later acknowledging call
        // in this pass ends with UBUS_STATUS_NO_DATA and no reply.
        if (!call.acks || !acknowledging_served) {
            const bool sent = reply_with_front(&call.request, call.acks);
            status = sent ? UBUS_STATUS_OK : UBUS_STATUS_UNKNOWN_ERROR;
            acknowledging_served = acknowledging_served || (sent && call.acks);
        }
        // Each call taken off held_ is completed exactly once here: OK when sent, UNKNOWN_ERROR
        // when the send failed, NO_DATA when skipped.
        ubus_complete_deferred_request(link_.context(), &call.request, status);
    }
    // The timer follows the oldest call still held, or is cancelled when none are left.
    arm_hold_timer();
}

int UbusService::on_notification_call(ubus_request_data *req, blob_attr *msg)
{
    const AckArgument ack = parse_ack(msg);
    // A refused ack is rejected before it can acknowledge anything.
    if (ack.refused)
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (ack.given && queue_.acknowledge(ack.id))
        console_print(Stream::err,
                      "a caller acknowledged notification %llu, beyond the last one "
                      "made: numbering goes on after it\n",
                      static_cast<unsigned long long>(ack.id));
    // A direct answer is given only when no call is held. Otherwise this call joins the held ones,
    // so the newest-first rule also covers it.
    if (!queue_.empty() && held_.empty())
        return reply_with_front(req, ack.given) ? UBUS_STATUS_OK : UBUS_STATUS_UNKNOWN_ERROR;
    // With kMaxHeldCalls (8) calls waiting, a ninth ends the oldest with NO_DATA to make room.
    if (held_.size() >= kMaxHeldCalls) {
        ubus_complete_deferred_request(link_.context(), &held_.front().request,
                                       UBUS_STATUS_NO_DATA);
        held_.pop_front();
    }
    // The entry is added before ubus_defer_request writes into its request field. push_back and
    // pop_front on a std::deque leave references to other elements valid, so the stored requests
    // do not move.
    held_.push_back({{}, monotonic_ms() + kHoldLimitMs, ack.given});
    ubus_defer_request(link_.context(), req, &held_.back().request);
    // Called even when the queue is empty, so the hold timer is armed for this call.
    serve_held_calls();
    // OK here only ends the synchronous part; the deferred reply's status is sent later through
    // ubus_complete_deferred_request.
    return UBUS_STATUS_OK;
}

void UbusService::arm_hold_timer()
{
    if (held_.empty()) {
        hold_timer_.cancel();
        return;
    }
    const int64_t wait = held_.front().deadline_ms - monotonic_ms();
    // An overdue deadline gives a wait of 0, so the call expires on the timer's next run.
    hold_timer_.set(wait > 0 ? static_cast<int>(wait) : 0);
}

void UbusService::expire_held_calls()
{
    const int64_t now = monotonic_ms();
    // Every call gets the same hold limit and joins at the back, so deadlines rise from front to
    // back. The loop can therefore stop at the first call that is not yet due.
    while (!held_.empty() && held_.front().deadline_ms <= now) {
        ubus_complete_deferred_request(link_.context(), &held_.front().request,
                                       UBUS_STATUS_NO_DATA);
        held_.pop_front();
    }
    arm_hold_timer();
}

void UbusService::add_status_devices()
{
    void *list = blobmsg_open_array(&buf_, "devices");
    // monitor_.devices()[d] is taken to describe config_.devices[d], and the same holds for alarms
    // below.
    for (std::size_t d = 0; d < config_.devices.size(); ++d) {
        const DeviceConfig &device = config_.devices[d];
        const DeviceStatus &status = monitor_.devices()[d];
        void *entry = blobmsg_open_table(&buf_, nullptr);
        blobmsg_add_string(&buf_, "name", device.name.c_str());
        blobmsg_add_string(&buf_, "transport", name_of(transport_names, device.transport));
        // An RTU device shows its serial path; a TCP one shows host and port, for example
        // "plc.local:1502".
        const std::string address = device.transport == Transport::rtu
                                        ? device.serial_device
                                        : device.host + ":" + std::to_string(device.port);
        blobmsg_add_string(&buf_, "address", address.c_str());
        blobmsg_add_u32(&buf_, "unit_id", static_cast<uint32_t>(device.unit_id));
        blobmsg_add_string(&buf_, "communication", name_of(comm_state_names, status.state));
        blobmsg_add_u64(&buf_, "polls", status.polls);
        blobmsg_add_u64(&buf_, "failures", status.failures);
        // Milliseconds are cut to whole seconds: 12345 gives 12.
        blobmsg_add_u64(&buf_, "last_response",
                        static_cast<uint64_t>(status.last_response_ms / 1000));
        // Microseconds are rounded to the nearest millisecond: 1499 gives 1, and 1500 gives 2.
        blobmsg_add_u32(&buf_, "response_ms",
                        static_cast<uint32_t>((status.round_trip_us + 500) / 1000));
        blobmsg_add_string(&buf_, "last_error", status.last_error.c_str());
        blobmsg_close_table(&buf_, entry);
    }
    blobmsg_close_array(&buf_, list);
}

void UbusService::add_status_alarms()
{
    void *list = blobmsg_open_array(&buf_, "alarms");
    for (std::size_t a = 0; a < config_.alarms.size(); ++a) {
        const AlarmConfig &alarm = config_.alarms[a];
        const AlarmStatus &status = monitor_.alarms()[a];
        void *entry = blobmsg_open_table(&buf_, nullptr);
        blobmsg_add_string(&buf_, "name", alarm.name.c_str());
        // alarm.device is an index into config_.devices.
        blobmsg_add_string(&buf_, "device", config_.devices[alarm.device].name.c_str());
        blobmsg_add_string(&buf_, "register_name", alarm.register_name.c_str());
        blobmsg_add_string(&buf_, "state", name_of(alarm_state_names, status.state));
        if (status.has_value)
            blobmsg_add_string(&buf_, "value", status.value.c_str());
        if (!status.error.empty())
            blobmsg_add_string(&buf_, "error", status.error.c_str());
        blobmsg_close_table(&buf_, entry);
    }
    blobmsg_close_array(&buf_, list);
}

int UbusService::on_status_call(ubus_request_data *req)
{
    blob_buf_init(&buf_, 0);
    add_status_devices();
    add_status_alarms();
    void *queue = blobmsg_open_table(&buf_, "queue");
    blobmsg_add_u32(&buf_, "pending", static_cast<uint32_t>(queue_.size()));
    blobmsg_add_u32(&buf_, "capacity", static_cast<uint32_t>(queue_.capacity()));
    blobmsg_add_u64(&buf_, "dropped", queue_.dropped());
    blobmsg_add_u64(&buf_, "resent", queue_.resent());
    blobmsg_add_u32(&buf_, "waiting_calls", static_cast<uint32_t>(held_.size()));
    blobmsg_close_table(&buf_, queue);
    return ubus_send_reply(link_.context(), req, buf_.head) == 0 ? UBUS_STATUS_OK
                                                                 : UBUS_STATUS_UNKNOWN_ERROR;
}

void UbusService::link_changed(bool up)
{
    if (!up) {
        // The calls came over the old connection; their callers got an error.
        held_.clear();
        arm_hold_timer();
        return;
    }
    // ubus_reconnect registers the objects again; one that did not make it
    // is registered here.
    for (auto *slot : {&modbus_data_, &status_})
        if (slot->handle.id == 0)
            link_.add_object(&slot->handle);
}

int UbusService::on_config_call(ubus_request_data *req)
{
    // config_report_ stays null until set_config_report is called.
    if (!config_report_)
        return UBUS_STATUS_NOT_FOUND;
    build_config_reply(buf_, *config_report_);
    return ubus_send_reply(link_.context(), req, buf_.head) == 0 ? UBUS_STATUS_OK
                                                                 : UBUS_STATUS_UNKNOWN_ERROR;
}

} // namespace regwatch

extern "C" int regwatch_modbus_notification_handler(ubus_context *, ubus_object *obj,
                                                    ubus_request_data *req, const char *,
                                                    blob_attr *msg)
{
    // call_owner turns the ubus object into its owning UbusService and returns the member's status
    // to libubus.
    return daemonkit::call_owner<regwatch::UbusService>(obj, [&](regwatch::UbusService &service) {
        return service.on_notification_call(req, msg);
    });
}

extern "C" int regwatch_config_handler(ubus_context *, ubus_object *obj, ubus_request_data *req,
                                       const char *, blob_attr *)
{
    return daemonkit::call_owner<regwatch::UbusService>(
        obj, [&](regwatch::UbusService &service) { return service.on_config_call(req); });
}

extern "C" int regwatch_status_handler(ubus_context *, ubus_object *obj, ubus_request_data *req,
                                       const char *, blob_attr *)
{
    return daemonkit::call_owner<regwatch::UbusService>(
        obj, [&](regwatch::UbusService &service) { return service.on_status_call(req); });
}
