#include "ubus_objects.h"

static const struct ubus_method iecwatch_methods[] = {
    UBUS_METHOD_NOARG("status", iecwatch_handle_status_call),
    UBUS_METHOD_NOARG("config", iecwatch_handle_config_call),
};

struct ubus_object_type iecwatch_object_type = UBUS_OBJECT_TYPE("iecwatch", iecwatch_methods);
