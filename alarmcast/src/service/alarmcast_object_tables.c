/* ubus tables of alarmcast's object `alarmcast`, one entry per method. */
#include "service/alarmcast_object.h"

/* Indexed by TEST_ALERT_RULE and TEST_ALERT_VALUE, so blobmsg_parse fills a handler's args array
   in this order; a member whose type differs from the one given here is skipped, and its slot
   stays null. */
const struct blobmsg_policy test_alert_policy[TEST_ALERT_POLICY_COUNT] = {
    [TEST_ALERT_RULE] = {.name = "rule", .type = BLOBMSG_TYPE_STRING},
    [TEST_ALERT_VALUE] = {.name = "value", .type = BLOBMSG_TYPE_INT32},
};

/* Same layout for `ack`: "ref" must arrive as a 32-bit integer and "by" as text, or its slot stays
   null. */
const struct blobmsg_policy ack_policy[ACK_POLICY_COUNT] = {
    [ACK_REF] = {.name = "ref", .type = BLOBMSG_TYPE_INT32},
    [ACK_BY] = {.name = "by", .type = BLOBMSG_TYPE_STRING},
};

/* Designated indices put each method at its enum position, whatever order these lines are in. */
static const struct ubus_method alarmcast_methods[] = {
    [ALARMCAST_METHOD_CONFIG] = UBUS_METHOD_NOARG("config", alarmcast_config_handler),
    [ALARMCAST_METHOD_STATUS] = UBUS_METHOD_NOARG("status", alarmcast_status_handler),
    [ALARMCAST_METHOD_TEST_ALERT] =
        UBUS_METHOD("test_alert", alarmcast_test_alert_handler, test_alert_policy),
    [ALARMCAST_METHOD_ALERTS] = UBUS_METHOD_NOARG("alerts", alarmcast_alerts_handler),
    [ALARMCAST_METHOD_ACK] = UBUS_METHOD("ack", alarmcast_ack_handler, ack_policy),
};
/* Stops the build when the enum and this table differ in length, because n_methods below is taken
   from the enum and not from the array. */
_Static_assert(sizeof alarmcast_methods / sizeof alarmcast_methods[0] == ALARMCAST_METHOD_COUNT,
               "one table entry per method");

static struct ubus_object_type alarmcast_obj_type =
    UBUS_OBJECT_TYPE("alarmcast", alarmcast_methods);

/* Const, so ubus_add_object, which writes the object's id, needs a writable copy of this template. */
const struct ubus_object alarmcast_obj_template = {
    .name = "alarmcast",
    .type = &alarmcast_obj_type,
    .methods = alarmcast_methods,
    .n_methods = ALARMCAST_METHOD_COUNT,
};
