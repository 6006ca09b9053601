/* Reply policy of the Modbus alarm service's method modbus_notification. */
#ifndef ALARMCAST_MODBUS_POLICY_H
#define ALARMCAST_MODBUS_POLICY_H

#include "daemonkit/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MODBUS_REPLY_MESSAGE, /* "message": the notification as JSON text */
    MODBUS_REPLY_ID,      /* "id": its number, 32 or 64 bits (optional) */
    MODBUS_REPLY_POLICY_COUNT,
};

extern const struct blobmsg_policy modbus_reply_policy[MODBUS_REPLY_POLICY_COUNT];

#ifdef __cplusplus
}
#endif

#endif /* ALARMCAST_MODBUS_POLICY_H */
