/* ubus tables of alarmcast's object `alarmcast`. */
#include "alarmcast_object.h"

const struct blobmsg_policy test_alert_policy[TEST_ALERT_POLICY_COUNT] = {
    [TEST_ALERT_RULE] = {.name = "rule", .type = BLOBMSG_TYPE_STRING},
    [TEST_ALERT_VALUE] = {.name = "value", .type = BLOBMSG_TYPE_INT32},
};

const struct ubus_method alarmcast_methods[] = {
    UBUS_METHOD_NOARG("status", alarmcast_status_handler),
    UBUS_METHOD("test_alert", alarmcast_test_alert_handler, test_alert_policy),
};

const int alarmcast_method_count = ARRAY_SIZE(alarmcast_methods);

struct ubus_object_type alarmcast_object_type = UBUS_OBJECT_TYPE("alarmcast", alarmcast_methods);
