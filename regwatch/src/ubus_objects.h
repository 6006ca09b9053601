/*
 * The ubus method tables of regwatch:
 *   modbus_data  (type modbus_data)  method modbus_notification, argument
 *                                    "ack" (optional: the id of the last
 *                                    notification the caller has written)
 *   regwatch     (type regwatch)     methods status and config, no arguments
 * The objects themselves belong to the UbusService, which fills them from
 * these tables; the handlers are defined in ubus_service.cpp.
 */
#ifndef REGWATCH_UBUS_OBJECTS_H
#define REGWATCH_UBUS_OBJECTS_H

#include "daemonkit/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    REGWATCH_MODBUS_DATA_METHOD_NOTIFICATION, /* modbus_notification */
    REGWATCH_MODBUS_DATA_METHOD_COUNT,
};

enum {
    REGWATCH_STATUS_METHOD_STATUS,
    REGWATCH_STATUS_METHOD_CONFIG,
    REGWATCH_STATUS_METHOD_COUNT,
};

/* The arguments of modbus_notification. */
enum {
    REGWATCH_NOTIFICATION_ACK,
    REGWATCH_NOTIFICATION_POLICY_COUNT,
};

extern const struct blobmsg_policy regwatch_notification_policy[REGWATCH_NOTIFICATION_POLICY_COUNT];

extern struct ubus_object_type regwatch_modbus_data_type;
extern struct ubus_object_type regwatch_status_type;

int regwatch_modbus_notification_handler(struct ubus_context *ctx, struct ubus_object *obj,
                                         struct ubus_request_data *req, const char *method,
                                         struct blob_attr *msg);
int regwatch_status_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *method,
                            struct blob_attr *msg);
int regwatch_config_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *method,
                            struct blob_attr *msg);

#ifdef __cplusplus
}
#endif

#endif /* REGWATCH_UBUS_OBJECTS_H */
