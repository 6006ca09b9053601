#include "modbus/modbus_policy.h"

const struct blobmsg_policy modbus_reply_policy[MODBUS_REPLY_POLICY_COUNT] = {
    [MODBUS_REPLY_MESSAGE] = {.name = "message", .type = BLOBMSG_TYPE_STRING},
    /* Any type: the poller takes an integer of 32 or 64 bits. */
    [MODBUS_REPLY_ID] = {.name = "id", .type = BLOBMSG_TYPE_UNSPEC},
};
