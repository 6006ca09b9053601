/*
 * The ubus object `alarmcast` (type `alarmcast`): the operator's view of the
 * daemon. Its methods are listed in one enum and one table
 * (alarmcast_object_tables.c); a new method adds an enum entry, a table entry
 * and its handler (in <method>_method.cpp), and finds what it needs through
 * AlarmcastObject.
 *
 *   config      the configuration as loaded, and its warnings
 *   status      the counters of the alert paths and, per recipient, of the
 *               flood protection
 *   test_alert  a rule's alert for a given value, through the real path
 *   alerts      the open alerts: sent with a reference, not acknowledged
 *   ack         acknowledges an open alert from the router's side
 */
#ifndef ALARMCAST_ALARMCAST_OBJECT_H
#define ALARMCAST_ALARMCAST_OBJECT_H

#include "daemonkit/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ALARMCAST_METHOD_CONFIG,
    ALARMCAST_METHOD_STATUS,
    ALARMCAST_METHOD_TEST_ALERT,
    ALARMCAST_METHOD_ALERTS,
    ALARMCAST_METHOD_ACK,
    ALARMCAST_METHOD_COUNT,
};

/* test_alert: {"rule": name of an iec_to_gsm rule, "value": point value} */
enum {
    TEST_ALERT_RULE,
    TEST_ALERT_VALUE,
    TEST_ALERT_POLICY_COUNT,
};
extern const struct blobmsg_policy test_alert_policy[TEST_ALERT_POLICY_COUNT];

/* ack: {"ref": the alert's reference, "by": who acknowledges (optional)} */
enum {
    ACK_REF,
    ACK_BY,
    ACK_POLICY_COUNT,
};
extern const struct blobmsg_policy ack_policy[ACK_POLICY_COUNT];

/* The description of the object; AlarmcastObject copies it. */
extern const struct ubus_object alarmcast_obj_template;

int alarmcast_config_handler(struct ubus_context *ctx, struct ubus_object *obj,
                             struct ubus_request_data *req, const char *method,
                             struct blob_attr *msg);
int alarmcast_status_handler(struct ubus_context *ctx, struct ubus_object *obj,
                             struct ubus_request_data *req, const char *method,
                             struct blob_attr *msg);
int alarmcast_test_alert_handler(struct ubus_context *ctx, struct ubus_object *obj,
                                 struct ubus_request_data *req, const char *method,
                                 struct blob_attr *msg);
int alarmcast_alerts_handler(struct ubus_context *ctx, struct ubus_object *obj,
                             struct ubus_request_data *req, const char *method,
                             struct blob_attr *msg);
int alarmcast_ack_handler(struct ubus_context *ctx, struct ubus_object *obj,
                          struct ubus_request_data *req, const char *method, struct blob_attr *msg);

#ifdef __cplusplus
}

#include "ack/ack_desk.h"
#include "daemon_status.h"
#include "iec/publisher_presence.h"
#include "iec/station_flows.h"
#include "mqtt/mqtt_uplink.h"
#include "protection/flood_guard.h"
#include "protection/protection_config.h"
#include "recipient_groups.h"
#include "spool/alert_queue.h"

#include <string>

#include "daemonkit/config_map.h"
#include "daemonkit/ubus_handler.h"

// What the configuration method reports besides the lists themselves.
struct ConfigReport {
    const char *path = nullptr;              // -p/--path, or null for libuci's default
    bool loaded = false;                     // the package could be loaded
    const char *iec_spool_prefix = "";       // the prefix the IEC path uses
    const char *iec_endpoint = "";           // the IEC publisher the subscriber connects to
    std::size_t queue_limit = 0;             // bound of the intake queue in force
    bool log_messages = true;                // received messages are printed
    ProtectionSettings protection;           // the flood protection in force
    const MqttSettings *mqtt = nullptr;      // the uplink's options as checked (null: none)
    const RecipientGroups *groups = nullptr; // null: no recipient_group section
    const AckSettings *ack = nullptr;        // null: no acknowledgement asked for
    daemonkit::Warnings warnings;
};

// What the status and test methods report on and work with.
struct AlarmcastObjectSetup {
    AlertQueue *queue;
    DaemonStatus *status;
    const list_head *rules;      // iec_rules
    const list_head *targets;    // sms_targets
    const char *iec_prefix;      // spool prefix of the IEC path
    const char *modbus_prefix;   // spool prefix of the Modbus path
    const char *smsd_sent_dir;   // where the SMS daemon moves what it sent
    const char *smsd_failed_dir; // where it moves what it gave up
    FloodGuard *guard;           // null when no flood protection is on
    AlertTap *tap;               // hears of every alert queued (test alerts too); may be null
    const MqttUplink *mqtt;      // null when the uplink is off
    AckDesk *desk = nullptr;     // null when no alert asks for acknowledgement
    const RecipientGroups *groups = nullptr; // what "@name" names; null: no groups
    // The IEC publisher: its endpoint, whether it is connected, and what each
    // station's messages showed (null: not reported).
    const char *iec_endpoint = nullptr;
    const list_head *link_rules = nullptr; // iec_link rules (config)
    const PublisherPresence *presence = nullptr;
    const StationFlows *flows = nullptr;
};

// The parts of the replies of `config` and `status` about recipient groups
// and acknowledgement; nothing when there are none (ack_report.cpp).
void add_ack_config(blob_buf &buf, const ConfigReport &report);
void add_ack_status(blob_buf &buf, const AckDesk *desk);

// The reply of the method status as one JSON object, for the MQTT status
// topic. Safe on any thread: it reads only what is locked or constant.
std::string status_json(const AlarmcastObjectSetup &setup);

// The object with what its handlers read; all of it outlives the object.
// Registered by address: it must not move while the connection lives.
struct AlarmcastObject {
    AlarmcastObject(const ConfigReport &config_report, const AlarmcastObjectSetup &alert_paths)
        : config(&config_report), alerts(&alert_paths)
    {
        slot.handle = alarmcast_obj_template;
        slot.owner = this;
    }
    ~AlarmcastObject() { blob_buf_free(&reply); }
    AlarmcastObject(const AlarmcastObject &) = delete;
    AlarmcastObject &operator=(const AlarmcastObject &) = delete;

    daemonkit::UbusObjectSlot<AlarmcastObject> slot; // registered by address
    const ConfigReport *config;
    const AlarmcastObjectSetup *alerts;
    blob_buf reply{}; // every reply is built here; main thread only
};
#endif

#endif /* ALARMCAST_ALARMCAST_OBJECT_H */
