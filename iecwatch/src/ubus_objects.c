/*
 * Builds the iecwatch ubus object type from a table indexed by the method enum; the static
 * assertion breaks the build when the table size and IECWATCH_METHOD_COUNT differ.
 */
#include "ubus_objects.h"

static const struct ubus_method iecwatch_methods[] = {
    [IECWATCH_METHOD_STATUS] = UBUS_METHOD_NOARG("status", iecwatch_status_handler),
    [IECWATCH_METHOD_CONFIG] = UBUS_METHOD_NOARG("config", iecwatch_config_handler),
};
_Static_assert(sizeof iecwatch_methods / sizeof iecwatch_methods[0] == IECWATCH_METHOD_COUNT,
               "one table entry per method");

struct ubus_object_type iecwatch_object_type = UBUS_OBJECT_TYPE("iecwatch", iecwatch_methods);
