// The methods `status` and `test_alert` of the object `alarmcast`
// (alarmcast_object.h).
#include "service/alarmcast_object.h"

#include "iec/rule_match.h"
#include "spool/smsd_outcome.h"
#include "timestamp.h"

#include "daemonkit/console.h"

using daemonkit::text_or_empty;

namespace
{

// Treats the ubus_object pointer as the start of an AlarmcastObject. This holds only when the
// registered ubus object lies at that struct's start. It returns the setup reached through
// `alerts`.
const AlarmcastObjectSetup &alert_paths_of(ubus_object *object)
{
    return *reinterpret_cast<AlarmcastObject *>(object)->alerts;
}

// Every reply of these methods is built here; main thread only.
blob_buf status_buf;

// Every count goes out as a 64-bit member, so no uint64_t value is narrowed.
void add_count(blob_buf &reply, const char *name, uint64_t value)
{
    blobmsg_add_u64(&reply, name, value);
}

// Files of ours that the SMS daemon has moved to `dir`; left out when the
// directory cannot be read (smstools3 not installed or not started).
void add_smsd_count(blob_buf &reply, const char *name, const char *dir,
                    const AlarmcastObjectSetup &setup)
{
    // Files carrying either spool prefix count; the 2 passed next is this array's length.
    const char *const prefixes[] = {setup.iec_prefix, setup.modbus_prefix};
    const long found = count_spool_files(dir, prefixes, 2);
    // A negative result means the directory could not be read. The member is then left out rather
    // than sent as 0.
    if (found >= 0)
        add_count(reply, name, static_cast<uint64_t>(found));
}

// Per recipient, what the flood protection did to its alerts:
//     "flood_protection": {"+111": {"held": 3, "digested": 20, "suppressed": 7}}
// An empty table when no protection is on.
void add_flood_counts(blob_buf &reply, FloodGuard *guard)
{
    // Opened even without a guard, so the key is always in the reply.
    void *table = blobmsg_open_table(&reply, "flood_protection");
    if (guard) {
        for (const RecipientCounts &counts : guard->counts()) {
            // The recipient's number is the member name, e.g. "+111", so each recipient gets one
            // nested table.
            void *recipient = blobmsg_open_table(&reply, counts.recipient.c_str());
            add_count(reply, "held", counts.held);
            add_count(reply, "digested", counts.digested);
            add_count(reply, "suppressed", counts.suppressed);
            blobmsg_close_table(&reply, recipient);
        }
    }
    blobmsg_close_table(&reply, table);
}

} // namespace

int alarmcast_status_handler(struct ubus_context *ctx, struct ubus_object *obj,
                             struct ubus_request_data *req, const char *, struct blob_attr *)
{
    const AlarmcastObjectSetup &self = alert_paths_of(obj);
    // One snapshot, so started, the counters and last_error all come from the same moment.
    const StatusSnapshot values = self.status->snapshot();
    blob_buf &reply = status_buf;
    blob_buf_init(&reply, 0);
    // Milliseconds to whole seconds, truncated: 1709301909500 gives 1709301909.
    add_count(reply, "started", static_cast<uint64_t>(values.started_ms / 1000));
    // Also truncated: started at 1000 ms with now at 62500 ms gives an uptime of 61.
    add_count(reply, "uptime", static_cast<uint64_t>((now_ms() - values.started_ms) / 1000));
    // One member per StatusCounter, named by status_counter_names at the same index; that array
    // needs at least StatusCounter::count entries.
    for (int i = 0; i < static_cast<int>(StatusCounter::count); ++i)
        add_count(reply, status_counter_names[i], values.counters[i]);
    add_count(reply, "queue_length", self.queue->size());
    add_count(reply, "queue_high_water", self.queue->high_water());
    add_count(reply, "queue_limit", self.queue->limit());
    add_smsd_count(reply, "smsd_sent", self.smsd_sent_dir, self);
    add_smsd_count(reply, "smsd_failed", self.smsd_failed_dir, self);
    blobmsg_add_string(&reply, "last_error", values.last_error);
    add_count(reply, "last_error_time", static_cast<uint64_t>(values.last_error_ms / 1000));
    add_flood_counts(reply, self.guard);
    // status_buf is shared by both handlers and re-initialised on each call, so the reply has to
    // be sent before another handler starts.
    return ubus_send_reply(ctx, req, reply.head);
}

int alarmcast_test_alert_handler(struct ubus_context *ctx, struct ubus_object *obj,
                                 struct ubus_request_data *req, const char *, struct blob_attr *msg)
{
    const AlarmcastObjectSetup &self = alert_paths_of(obj);
    // Zeroed so each slot stays null when msg is absent or blobmsg_parse skips a member.
    blob_attr *args[TEST_ALERT_POLICY_COUNT] = {};
    if (msg)
        blobmsg_parse(test_alert_policy, TEST_ALERT_POLICY_COUNT, args, blob_data(msg),
                      blob_len(msg));
    if (!args[TEST_ALERT_RULE] || !args[TEST_ALERT_VALUE])
        return UBUS_STATUS_INVALID_ARGUMENT;
    RulePoint rule{};
    // A missing argument gives INVALID_ARGUMENT, while an unknown rule name gives NOT_FOUND.
    if (!find_rule(*self.rules, blobmsg_get_string(args[TEST_ALERT_RULE]), rule))
        return UBUS_STATUS_NOT_FOUND;
    // The unsigned value is read back as int, so 4294967295 becomes -1.
    const int value = static_cast<int>(blobmsg_get_u32(args[TEST_ALERT_VALUE]));
    daemonkit::console_print(daemonkit::Stream::out, "\nTest alert: rule %s, value %d\n", rule.name,
                             value);
    // The same way as a real event: every rule that watches this point.
    const AlertSink sink{*self.queue, *self.status, AlertOrigin::test};
    const RuleMatcher matcher(*self.rules, self.iec_prefix, sink);
    // Matches every rule on this type_id and ioa, not only the named one. The count can therefore
    // be 0 or more than 1.
    const std::size_t queued = matcher.serve_point(rule.type_id, rule.ioa, value);
    // The counter grows by the number of alerts queued, not by one per call.
    self.status->add(StatusCounter::test_alerts, queued);

    blob_buf &reply = status_buf;
    blob_buf_init(&reply, 0);
    blobmsg_add_string(&reply, "rule", rule.name);
    blobmsg_add_string(&reply, "type_id", text_or_empty(rule.type_id));
    blobmsg_add_u32(&reply, "ioa", static_cast<uint32_t>(rule.ioa));
    blobmsg_add_u32(&reply, "value", static_cast<uint32_t>(value));
    add_count(reply, "alerts_queued", queued);
    return ubus_send_reply(ctx, req, reply.head);
}
