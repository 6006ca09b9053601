/* The ubus object "modbus_data" and its method "modbus_notification". */
#ifndef MODBUS_DATA_OBJECT_H
#define MODBUS_DATA_OBJECT_H

#ifdef __cplusplus
extern "C" {
#endif

#include <libubus.h>

extern struct ubus_object modbus_data_object;

/* Handler of modbus_notification; defined by the program. */
int handle_modbus_notification_call(struct ubus_context *ctx, struct ubus_object *obj,
                                    struct ubus_request_data *req, const char *method,
                                    struct blob_attr *msg);

#ifdef __cplusplus
}
#endif

#endif
