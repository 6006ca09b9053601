/* ubus tables of wirepost's object `wirepost`. */
#include "status_object.h"

/* Designated initializers put each handler at its enum index, so the order written here does not
   matter. */
static const struct ubus_method wirepost_status_methods[] = {
    [WIREPOST_STATUS_METHOD_STATUS] = UBUS_METHOD_NOARG("status", wirepost_status_handler),
    [WIREPOST_STATUS_METHOD_CONFIG] = UBUS_METHOD_NOARG("config", wirepost_config_handler),
};
/* Breaks the build when the enum gains a method without a table entry, or the table gains an entry
   beyond the enum. */
_Static_assert(sizeof wirepost_status_methods / sizeof wirepost_status_methods[0] ==
                   WIREPOST_STATUS_METHOD_COUNT,
               "one table entry per method");

static struct ubus_object_type wirepost_status_type =
    UBUS_OBJECT_TYPE("wirepost", wirepost_status_methods);

const struct ubus_object wirepost_status_template = {
    .name = "wirepost",
    .type = &wirepost_status_type,
    .methods = wirepost_status_methods,
    .n_methods = WIREPOST_STATUS_METHOD_COUNT,
};
