/*
 * Declares the ubus object that main registers, with its one method routed to
 * handle_modbus_notification_call.
 */
#include "modbus_data_object.h"

#include "daemonkit/ubus_names.h"

static const struct ubus_method modbus_data_methods[] = {
    {.name = MODBUS_NOTIFICATION_METHOD, .handler = handle_modbus_notification_call},
};

static struct ubus_object_type modbus_data_type = {
    .name = MODBUS_DATA_OBJECT,
    .methods = modbus_data_methods,
    .n_methods = ARRAY_SIZE(modbus_data_methods),
};

/* The object and its type share one method table, so both always list the same methods. */
struct ubus_object modbus_data_object = {
    .name = MODBUS_DATA_OBJECT,
    .type = &modbus_data_type,
    .methods = modbus_data_methods,
    .n_methods = ARRAY_SIZE(modbus_data_methods),
};
