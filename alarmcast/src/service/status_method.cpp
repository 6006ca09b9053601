// The method `status` of the object `alarmcast` (alarmcast_object.h).
#include "service/alarmcast_object.h"

#include "spool/smsd_outcome.h"
#include "timestamp.h"

namespace
{

void add_count(blob_buf &reply, const char *name, uint64_t value)
{
    blobmsg_add_u64(&reply, name, value);
}

// Files of ours that the SMS daemon has moved to `dir`; left out when the
// directory cannot be read (smstools3 not installed or not started).
void add_smsd_count(blob_buf &reply, const char *name, const char *dir,
                    const AlarmcastObjectSetup &setup)
{
    const char *const prefixes[] = {setup.iec_prefix, setup.modbus_prefix};
    const long found = count_spool_files(dir, prefixes, 2);
    if (found >= 0)
        add_count(reply, name, static_cast<uint64_t>(found));
}

// Per recipient, what the flood protection did to its alerts:
//     "flood_protection": {"+111": {"held": 3, "digested": 20, "suppressed": 7}}
// An empty table when no protection is on.
void add_flood_counts(blob_buf &reply, FloodGuard *guard)
{
    void *table = blobmsg_open_table(&reply, "flood_protection");
    if (guard) {
        for (const RecipientCounts &counts : guard->counts()) {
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
    AlarmcastObject &object = alarmcast_object_of(obj);
    const AlarmcastObjectSetup &self = *object.alerts;
    const StatusSnapshot values = self.status->snapshot();
    blob_buf &reply = object.reply;
    blob_buf_init(&reply, 0);
    add_count(reply, "started", static_cast<uint64_t>(values.started_ms / 1000));
    add_count(reply, "uptime", static_cast<uint64_t>((now_ms() - values.started_ms) / 1000));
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
    return ubus_send_reply(ctx, req, reply.head);
}
