/* ubus tables of alarmcast's object `alarmcast`, one entry per method. */
#include "alarmcast_object.h"

/* Designated initialisers place each entry at its enum value, whatever order the entries are
   written in. */
static const struct ubus_method alarmcast_methods[ALARMCAST_METHOD_COUNT] = {
    [ALARMCAST_METHOD_CONFIG] = UBUS_METHOD_NOARG("config", alarmcast_config_handler),
};
_Static_assert(sizeof alarmcast_methods / sizeof alarmcast_methods[0] == ALARMCAST_METHOD_COUNT,
               "one table entry per method");

static struct ubus_object_type alarmcast_obj_type =
    UBUS_OBJECT_TYPE("alarmcast", alarmcast_methods);

/* AlarmcastObject copies this template. n_methods comes from the same enum that sizes the table,
   so the count and the table agree. */
const struct ubus_object alarmcast_obj_template = {
    .name = "alarmcast",
    .type = &alarmcast_obj_type,
    .methods = alarmcast_methods,
    .n_methods = ALARMCAST_METHOD_COUNT,
};
