/*
 * The ubus object `alarmcast` (type `alarmcast`): its method table, the
 * argument policies and the handlers' prototypes. The tables are C
 * designated initialisers (alarmcast_object_tables.c); the handlers live in
 * alarmcast_object.cpp. To add a method, add a handler here and a row to
 * alarmcast_methods.
 */
#ifndef ALARMCAST_OBJECT_H
#define ALARMCAST_OBJECT_H

#ifdef __cplusplus
extern "C" {
#endif

#include <libubus.h>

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

// Owner of the registered object and what its methods report on. Registered
// by address: it must not move while the connection lives.
struct AlarmcastObject {
    AlarmcastObject(AlertQueue &queue, DaemonStatus &status);
    ~AlarmcastObject();
    AlarmcastObject(const AlarmcastObject &) = delete;
    AlarmcastObject &operator=(const AlarmcastObject &) = delete;

    // Registers the object; libubus registers it again after a reconnect.
    // Returns the ubus status (0 on success).
    int add(ubus_context *ctx);

    ubus_object object{}; // first member: the handlers get the owner back from it
    AlertQueue *queue;
    DaemonStatus *status;
    blob_buf reply{}; // main thread only
};
#endif

#endif /* ALARMCAST_OBJECT_H */
