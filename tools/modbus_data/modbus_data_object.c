#include "modbus_data_object.h"

static const struct ubus_method modbus_data_methods[] = {
    {.name = "modbus_notification", .handler = handle_modbus_notification_call},
};

static struct ubus_object_type modbus_data_type = {
    .name = "modbus_data",
    .methods = modbus_data_methods,
    .n_methods = ARRAY_SIZE(modbus_data_methods),
};

struct ubus_object modbus_data_object = {
    .name = "modbus_data",
    .type = &modbus_data_type,
    .methods = modbus_data_methods,
    .n_methods = ARRAY_SIZE(modbus_data_methods),
};
