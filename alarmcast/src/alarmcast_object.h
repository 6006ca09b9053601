/*
 * The ubus object `alarmcast` (type `alarmcast`): its method table, the
 * argument policies and the handlers' prototypes. The tables are C
 * designated initialisers (alarmcast_object_tables.c); the handlers live in
 * alarmcast_object.cpp. To add a method, add a handler here and a row to
 * alarmcast_methods.
 */
#ifndef ALARMCAST_OBJECT_H
#define ALARMCAST_OBJECT_H

#include "daemonkit/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* test_alert: {"rule": name of an iec_to_gsm rule, "value": point value} */
enum {
    TEST_ALERT_RULE,
    TEST_ALERT_VALUE,
    TEST_ALERT_POLICY_COUNT,
};
extern const struct blobmsg_policy test_alert_policy[TEST_ALERT_POLICY_COUNT];

extern const struct ubus_method alarmcast_methods[];
extern const int alarmcast_method_count;
extern struct ubus_object_type alarmcast_object_type;

/* Handlers, run by libubus on the main thread. `obj` is the `object` member
 * of an AlarmcastObject. */
int alarmcast_status_handler(struct ubus_context *ctx, struct ubus_object *obj,
                             struct ubus_request_data *req, const char *method,
                             struct blob_attr *msg);
int alarmcast_test_alert_handler(struct ubus_context *ctx, struct ubus_object *obj,
                                 struct ubus_request_data *req, const char *method,
                                 struct blob_attr *msg);

#ifdef __cplusplus
}

#include "alert_queue.h"
#include "daemon_status.h"

// What the methods report on and work with; all of it outlives the object.
struct AlarmcastObjectSetup {
    AlertQueue *queue;
    DaemonStatus *status;
    const list_head *rules;      // iec_rules
    const char *iec_prefix;      // spool prefix of the IEC path
    const char *modbus_prefix;   // spool prefix of the Modbus path
    const char *smsd_sent_dir;   // where the SMS daemon moves what it sent
    const char *smsd_failed_dir; // where it moves what it gave up
};

// Owner of the registered object. Registered by address: it must not move
// while the connection lives.
struct AlarmcastObject {
    explicit AlarmcastObject(const AlarmcastObjectSetup &setup);
    ~AlarmcastObject();
    AlarmcastObject(const AlarmcastObject &) = delete;
    AlarmcastObject &operator=(const AlarmcastObject &) = delete;

    ubus_object object{}; // first member: the handlers get the owner back from it
    AlarmcastObjectSetup setup;
    blob_buf reply{}; // main thread only
};
#endif

#endif /* ALARMCAST_OBJECT_H */
