/*
 * The ubus method table of iecwatch: object iecwatch (type iecwatch) with
 * the methods status and config, neither with arguments. The object belongs
 * to the UbusService, which fills it from this table; the handlers are
 * defined in ubus_service.cpp.
 */
#ifndef IECWATCH_UBUS_OBJECTS_H
#define IECWATCH_UBUS_OBJECTS_H

#include "daemonkit/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    IECWATCH_METHOD_STATUS,
    IECWATCH_METHOD_CONFIG,
    IECWATCH_METHOD_COUNT,
};

extern struct ubus_object_type iecwatch_object_type;

int iecwatch_status_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *method,
                            struct blob_attr *msg);
int iecwatch_config_handler(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *method,
                            struct blob_attr *msg);

#ifdef __cplusplus
}
#endif

#endif /* IECWATCH_UBUS_OBJECTS_H */
