// The method `status` of the object `alarmcast` (alarmcast_object.h).
#include "service/alarmcast_object.h"

#include "mqtt/json_writer.h"

#include "spool/smsd_outcome.h"
#include "timestamp.h"

namespace
{

// Every count is written as a 64-bit member, which write_member later turns into an unsigned JSON
// number.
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
    // 2 is the length of `prefixes`; files with either prefix are counted.
    const long found = count_spool_files(dir, prefixes, 2);
    // A negative count means the directory could not be read, and the member is then omitted.
    if (found >= 0)
        add_count(reply, name, static_cast<uint64_t>(found));
}

// Per recipient, what the flood protection did to its alerts:
//     "flood_protection": {"+111": {"held": 3, "digested": 20, "suppressed": 7}}
// An empty table when no protection is on.
void add_flood_counts(blob_buf &reply, FloodGuard *guard)
{
    // Always opened, so "flood_protection" is present even without a guard.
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

// The uplink's part; left out while the uplink is off.
void add_mqtt_status(blob_buf &reply, const MqttUplink *uplink)
{
    // No "mqtt" key at all while there is no uplink.
    if (!uplink)
        return;
    void *table = blobmsg_open_table(&reply, "mqtt");
    // Copied once, so the state and every counter below describe one moment.
    const MqttStatus mqtt = uplink->status();
    blobmsg_add_string(&reply, "state", mqtt_link_state_name(mqtt.state));
    add_count(reply, "connects", mqtt.connects);
    add_count(reply, "alerts", mqtt.alerts);
    add_count(reply, "published", mqtt.published);
    add_count(reply, "acknowledged", mqtt.acknowledged);
    add_count(reply, "dropped", mqtt.dropped);
    add_count(reply, "outbox_length", mqtt.outbox_length);
    add_count(reply, "outbox_high_water", mqtt.outbox_high_water);
    add_count(reply, "outbox_limit", mqtt.outbox_limit);
    blobmsg_add_string(&reply, "last_error", mqtt.last_error.c_str());
    // Milliseconds to seconds, truncated like the other times.
    add_count(reply, "last_error_time", static_cast<uint64_t>(mqtt.last_error_ms / 1000));
    blobmsg_close_table(&reply, table);
}

// The IEC publisher as the subscriber sees it:
//     "iec_publisher": {"endpoint": "tcp://127.0.0.1:5563", "connected": true,
//                       "since": 1797486001, "connects": 1, "disconnects": 0}
void add_iec_publisher(blob_buf &reply, const AlarmcastObjectSetup &self)
{
    // The "iec_publisher" key is absent without a presence tracker.
    if (!self.presence)
        return;
    const PublisherPresence::Snapshot presence = self.presence->snapshot();
    void *table = blobmsg_open_table(&reply, "iec_publisher");
    // A null endpoint is sent as an empty string, so the member is always there.
    blobmsg_add_string(&reply, "endpoint", self.iec_endpoint ? self.iec_endpoint : "");
    blobmsg_add_u8(&reply, "connected", presence.connected);
    // since_wall is in milliseconds; 1797486001500 gives 1797486001.
    add_count(reply, "since", static_cast<uint64_t>(presence.since_wall / 1000));
    add_count(reply, "connects", presence.connects);
    add_count(reply, "disconnects", presence.disconnects);
    blobmsg_close_table(&reply, table);
}

// Per station the publisher names, what its numbered messages showed and its
// link as last reported:
//     "iec_stations": {"rtu1": {"messages": 340, "last_seq": 340, "gaps": 0,
//                               "missed": 0, "restarts": 0, "link": "up", ...}}
void add_iec_stations(blob_buf &reply, const StationFlows *flows)
{
    if (!flows)
        return;
    void *table = blobmsg_open_table(&reply, "iec_stations");
    // One nested table per station, keyed by the station name from the snapshot.
    for (const StationFlow &flow : flows->snapshot()) {
        void *station = blobmsg_open_table(&reply, flow.station.c_str());
        add_count(reply, "messages", flow.messages);
        add_count(reply, "last_seq", static_cast<uint64_t>(flow.last_seq));
        add_count(reply, "gaps", flow.gaps);
        add_count(reply, "missed", flow.missed);
        add_count(reply, "restarts", flow.restarts);
        blobmsg_add_string(&reply, "link", flow.link.c_str());
        blobmsg_add_string(&reply, "link_reason", flow.link_reason.c_str());
        add_count(reply, "link_time", static_cast<uint64_t>(flow.link_wall_ms / 1000));
        blobmsg_close_table(&reply, station);
    }
    blobmsg_close_table(&reply, table);
}

// The whole reply into `reply` (initialised by the caller).
void add_status(blob_buf &reply, const AlarmcastObjectSetup &self)
{
    // counters() supplies the queue size, high water and status snapshot together, so they agree;
    // only the limit is read separately.
    const AlertQueue::Counts counts = self.queue->counters();
    const StatusSnapshot &values = counts.status;
    add_count(reply, "started", static_cast<uint64_t>(values.started_ms / 1000));
    add_count(reply, "uptime", static_cast<uint64_t>((now_ms() - values.started_ms) / 1000));
    for (int i = 0; i < static_cast<int>(StatusCounter::count); ++i)
        add_count(reply, status_counter_names[i], values.counters[i]);
    add_count(reply, "queue_length", counts.size);
    add_count(reply, "queue_high_water", counts.high_water);
    add_count(reply, "queue_limit", self.queue->limit());
    // Each smsd member appears only when its directory can be read.
    add_smsd_count(reply, "smsd_sent", self.smsd_sent_dir, self);
    add_smsd_count(reply, "smsd_failed", self.smsd_failed_dir, self);
    blobmsg_add_string(&reply, "last_error", values.last_error);
    add_count(reply, "last_error_time", static_cast<uint64_t>(values.last_error_ms / 1000));
    blobmsg_add_string(&reply, "last_recovery", values.last_recovery);
    add_count(reply, "last_recovery_time", static_cast<uint64_t>(values.last_recovery_ms / 1000));
    // "iec_publisher", "iec_stations" and "mqtt" appear only when their pointers are set, whereas
    // "flood_protection" is always present.
    add_iec_publisher(reply, self);
    add_iec_stations(reply, self.flows);
    add_flood_counts(reply, self.guard);
    add_mqtt_status(reply, self.mqtt);
    add_ack_status(reply, self.desk);
}

// Declared ahead because write_member and write_members call each other to descend into nested
// tables and arrays.
void write_members(JsonWriter &json, blob_attr *container, bool named);

// One member of the status reply as JSON (the reply holds tables, texts and
// integers only; booleans travel as 8-bit integers).
void write_member(JsonWriter &json, blob_attr *member, bool named)
{
    // Array elements carry no name, so with `named` false the writer gets "".
    const std::string_view name = named ? blobmsg_name(member) : "";
    switch (blobmsg_type(member)) {
    case BLOBMSG_TYPE_TABLE:
        json.open_object(name);
        write_members(json, member, true);
        json.close_object();
        break;
    case BLOBMSG_TYPE_ARRAY:
        json.open_array(name);
        write_members(json, member, false);
        json.close_array();
        break;
    case BLOBMSG_TYPE_STRING:
        json.text(name, blobmsg_get_string(member));
        break;
    case BLOBMSG_TYPE_INT64:
        json.unsigned_number(name, blobmsg_get_u64(member));
        break;
    // The unsigned payload is reinterpreted as signed: 4294967295 becomes -1.
    case BLOBMSG_TYPE_INT32:
        json.number(name, static_cast<int32_t>(blobmsg_get_u32(member)));
        break;
    // 8-bit members are taken as booleans, with any non-zero byte giving true.
    case BLOBMSG_TYPE_INT8:
        json.boolean(name, blobmsg_get_u8(member) != 0);
        break;
    // Any other blobmsg type is skipped silently, so it never appears in the JSON.
    default:
        break;
    }
}

void write_members(JsonWriter &json, blob_attr *container, bool named)
{
    blob_attr *member;
    unsigned int rem;
    // Walks the container's payload; rem counts the bytes still left.
    blobmsg_for_each_attr(member, container, rem) write_member(json, member, named);
}

} // namespace

int alarmcast_status_handler(struct ubus_context *ctx, struct ubus_object *obj,
                             struct ubus_request_data *req, const char *, struct blob_attr *)
{
    return daemonkit::call_owner<AlarmcastObject>(obj, [&](AlarmcastObject &object) {
        blob_buf &reply = object.reply;
        // The object's shared reply buffer is cleared before each status reply.
        blob_buf_init(&reply, 0);
        add_status(reply, *object.alerts);
        return ubus_send_reply(ctx, req, reply.head);
    });
}

// Builds into a local buffer, so object.reply is untouched and no ubus request is needed.
std::string status_json(const AlarmcastObjectSetup &setup)
{
    // Zeroed because blob_buf_init grows the existing buffer pointer, which must start null.
    blob_buf buf{};
    blob_buf_init(&buf, 0);
    add_status(buf, setup);
    JsonWriter json;
    json.open_object();
    blob_attr *member;
    unsigned int rem;
    // The top level is walked with blob_for_each_attr over buf.head, and its members are written
    // with their names.
    blob_for_each_attr(member, buf.head, rem) write_member(json, member, true);
    json.close_object();
    // Freed before returning; the string returned holds its own text.
    blob_buf_free(&buf);
    return json.str();
}
