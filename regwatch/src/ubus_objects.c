#include "ubus_objects.h"

#include "daemonkit/ubus_names.h"

static const struct ubus_method modbus_data_methods[] = {
    UBUS_METHOD_NOARG(MODBUS_NOTIFICATION_METHOD, regwatch_handle_notification_call),
};

static const struct ubus_method status_methods[] = {
    UBUS_METHOD_NOARG("status", regwatch_handle_status_call),
};

struct ubus_object_type regwatch_modbus_data_type =
    UBUS_OBJECT_TYPE(MODBUS_DATA_OBJECT, modbus_data_methods);

struct ubus_object_type regwatch_status_type = UBUS_OBJECT_TYPE("regwatch", status_methods);
