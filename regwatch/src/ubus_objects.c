/*
 * Supplies the C tables that UbusService turns into its two ubus objects: the argument policy of
 * modbus_notification, one method table per object, and the object types built from them. The
 * designated initializers place each entry at its enum index, and the static asserts stop a table
 * from drifting from its count.
 */
#include "ubus_objects.h"

#include "daemonkit/ubus_names.h"

/* Any type here: the handler takes an integer of 32 or 64 bits (the ubus
 * tool makes small JSON numbers 32-bit) and refuses the rest. */
const struct blobmsg_policy regwatch_notification_policy[REGWATCH_NOTIFICATION_POLICY_COUNT] = {
    [REGWATCH_NOTIFICATION_ACK] = {.name = "ack", .type = BLOBMSG_TYPE_UNSPEC},
};

/* The policy is shared with parse_ack, which reads the "ack" field by the same enum index. */
static const struct ubus_method modbus_data_methods[] = {
    [REGWATCH_MODBUS_DATA_METHOD_NOTIFICATION] =
        UBUS_METHOD(MODBUS_NOTIFICATION_METHOD, regwatch_modbus_notification_handler,
                    regwatch_notification_policy),
};
_Static_assert(sizeof modbus_data_methods / sizeof modbus_data_methods[0] ==
                   REGWATCH_MODBUS_DATA_METHOD_COUNT,
               "one table entry per method");

static const struct ubus_method status_methods[] = {
    [REGWATCH_STATUS_METHOD_STATUS] = UBUS_METHOD_NOARG("status", regwatch_status_handler),
    [REGWATCH_STATUS_METHOD_CONFIG] = UBUS_METHOD_NOARG("config", regwatch_config_handler),
};
_Static_assert(sizeof status_methods / sizeof status_methods[0] == REGWATCH_STATUS_METHOD_COUNT,
               "one table entry per method");

struct ubus_object_type regwatch_modbus_data_type =
    UBUS_OBJECT_TYPE(MODBUS_DATA_OBJECT, modbus_data_methods);

/* The type name "regwatch" matches the object name passed to init_object for status_. */
struct ubus_object_type regwatch_status_type = UBUS_OBJECT_TYPE("regwatch", status_methods);
