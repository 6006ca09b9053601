#include "ubus_objects.h"

#include "daemonkit/ubus_names.h"

static const struct ubus_method modbus_data_methods[] = {
    [REGWATCH_MODBUS_DATA_METHOD_NOTIFICATION] =
        UBUS_METHOD_NOARG(MODBUS_NOTIFICATION_METHOD, regwatch_modbus_notification_handler),
};
_Static_assert(sizeof modbus_data_methods / sizeof modbus_data_methods[0] ==
                   REGWATCH_MODBUS_DATA_METHOD_COUNT,
               "one table entry per method");

static const struct ubus_method status_methods[] = {
    [REGWATCH_STATUS_METHOD_STATUS] = UBUS_METHOD_NOARG("status", regwatch_status_handler),
};
_Static_assert(sizeof status_methods / sizeof status_methods[0] == REGWATCH_STATUS_METHOD_COUNT,
               "one table entry per method");

struct ubus_object_type regwatch_modbus_data_type =
    UBUS_OBJECT_TYPE(MODBUS_DATA_OBJECT, modbus_data_methods);

struct ubus_object_type regwatch_status_type = UBUS_OBJECT_TYPE("regwatch", status_methods);
