// What `config` and `status` of the object `alarmcast` report about
// recipient groups and acknowledgement (alarmcast_object.h):
//
//   config: "recipient_groups": {"oncall": ["+4911", "+4922"]},
//           "acknowledgement": {"ack_word": "ACK", "incoming_path": ...,
//                               "handled_path": ..., "alerts_path": ...}
//   status: "acknowledgement": {"open": 1, "acknowledged": 3, "escalations": 1,
//           "replies": {"acknowledged": 3, "unreadable": 0, "not_an_ack": 1,
//                       "unknown_reference": 0, "stranger": 1},
//           "without_reference": 0, "alerts_file_error": ""}
#include "service/alarmcast_object.h"

// Adds the recipient_groups and acknowledgement tables to the config reply, each only when its
// report pointer is set.
void add_ack_config(blob_buf &buf, const ConfigReport &report)
{
    // When groups is null, the reply has no recipient_groups key at all, not an empty table.
    if (report.groups) {
        void *groups = blobmsg_open_table(&buf, "recipient_groups");
        // Groups come out in the map's name order, each as an array of its numbers.
        for (const auto &[name, numbers] : report.groups->all()) {
            void *array = blobmsg_open_array(&buf, name.c_str());
            for (const std::string &number : numbers)
                blobmsg_add_string(&buf, nullptr, number.c_str());
            blobmsg_close_array(&buf, array);
        }
        blobmsg_close_table(&buf, groups);
    }
    if (report.ack) {
        void *table = blobmsg_open_table(&buf, "acknowledgement");
        blobmsg_add_string(&buf, "ack_word", report.ack->word.c_str());
        blobmsg_add_string(&buf, "incoming_path", report.ack->incoming_path.c_str());
        blobmsg_add_string(&buf, "handled_path", report.ack->handled_path.c_str());
        blobmsg_add_string(&buf, "alerts_path", report.ack->alerts_path.c_str());
        // The modbus key is a 0/1 flag taken from the modbus acknowledge switch of the ack
        // settings.
        blobmsg_add_u8(&buf, "modbus", report.ack->modbus.acknowledge);
        blobmsg_close_table(&buf, table);
    }
}

void add_ack_status(blob_buf &buf, const AckDesk *desk)
{
    // Without a desk, the status reply has no acknowledgement key.
    if (!desk)
        return;
    // counts() is called once, so every number in the table comes from the same call.
    const AckDesk::Counts counts = desk->counts();
    void *table = blobmsg_open_table(&buf, "acknowledgement");
    blobmsg_add_u64(&buf, "open", counts.open);
    blobmsg_add_u64(&buf, "acknowledged", counts.acknowledged);
    blobmsg_add_u64(&buf, "escalations", counts.escalations);
    void *replies = blobmsg_open_table(&buf, "replies");
    // One key per ReplyOutcome below count, named by reply_outcome_names at the same index, so the
    // enum and the name table must stay in step.
    for (int i = 0; i < static_cast<int>(ReplyOutcome::count); ++i)
        blobmsg_add_u64(&buf, reply_outcome_names[i], counts.replies[i]);
    blobmsg_close_table(&buf, replies);
    blobmsg_add_u64(&buf, "without_reference", counts.without_reference);
    // write_error is sent as it is, including when it is empty.
    blobmsg_add_string(&buf, "alerts_file_error", counts.write_error.c_str());
    blobmsg_close_table(&buf, table);
}
