/*
 * ubus wire protocol: frame header, message types, attributes and status
 * codes shared by ubusd and libubus.
 *
 * A frame is an 8-byte struct ubus_msghdr followed by exactly one blob
 * attribute (the root, id 0, raw length included in its own header).
 * Everything multi-byte is big-endian.
 */
#ifndef __UBUSMSG_H
#define __UBUSMSG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#include <libubox/blob.h>
#ifdef __cplusplus
}
#endif

#define __packetdata __attribute__((packed)) __attribute__((__aligned__(4)))

/* Limit on blob_pad_len(root); the 8-byte header is not counted. */
#ifndef UBUS_MAX_MSGLEN
#define UBUS_MAX_MSGLEN 1048576
#endif

/* Ids below UBUS_SYSTEM_OBJECT_MAX are reserved for objects inside ubusd. */
#define UBUS_SYSTEM_OBJECT_EVENT 1
#define UBUS_SYSTEM_OBJECT_ACL 2
#define UBUS_SYSTEM_OBJECT_MONITOR 3
#define UBUS_SYSTEM_OBJECT_MAX 1024

struct ubus_msghdr {
    uint8_t version; /* always 0 */
    uint8_t type;    /* enum ubus_msg_type */
    uint16_t seq;    /* big-endian */
    uint32_t peer;   /* big-endian */
} __packetdata;

enum ubus_msg_type {
    /* initial server message: peer = the client's id */
    UBUS_MSG_HELLO,

    /* generic command response: completes a request */
    UBUS_MSG_STATUS,

    /* data message response: zero or more before the STATUS */
    UBUS_MSG_DATA,

    /* ping request: echoed back as DATA, then STATUS 0 */
    UBUS_MSG_PING,

    /* look up one or more objects */
    UBUS_MSG_LOOKUP,

    /* invoke a method on a single object */
    UBUS_MSG_INVOKE,

    UBUS_MSG_ADD_OBJECT,
    UBUS_MSG_REMOVE_OBJECT,

    /* subscribe to / unsubscribe from an object's notifications */
    UBUS_MSG_SUBSCRIBE,
    UBUS_MSG_UNSUBSCRIBE,

    /* send a notification to all subscribers of an object */
    UBUS_MSG_NOTIFY,

    /* copy of a message passing through ubusd, for monitoring clients */
    UBUS_MSG_MONITOR,

    /* must be last */
    __UBUS_MSG_LAST,
};

enum ubus_msg_attr {
    UBUS_ATTR_UNSPEC,

    UBUS_ATTR_STATUS, /* int32 */

    UBUS_ATTR_OBJPATH, /* string */
    UBUS_ATTR_OBJID,   /* u32 */
    UBUS_ATTR_METHOD,  /* string */

    UBUS_ATTR_OBJTYPE,   /* u32 type id */
    UBUS_ATTR_SIGNATURE, /* nested: one blobmsg table per method */

    UBUS_ATTR_DATA,   /* nested: blobmsg fields */
    UBUS_ATTR_TARGET, /* u32 object id */

    UBUS_ATTR_ACTIVE,   /* int8 */
    UBUS_ATTR_NO_REPLY, /* int8 */

    UBUS_ATTR_SUBSCRIBERS, /* nested: u32 ids */

    UBUS_ATTR_USER,  /* string: caller's user name */
    UBUS_ATTR_GROUP, /* string: caller's group name */

    /* must be last */
    UBUS_ATTR_MAX,
};

enum ubus_monitor_attr {
    UBUS_MONITOR_CLIENT,
    UBUS_MONITOR_PEER,
    UBUS_MONITOR_SEND,
    UBUS_MONITOR_SEQ,
    UBUS_MONITOR_TYPE,
    UBUS_MONITOR_DATA,
    UBUS_MONITOR_MAX,
};

enum ubus_msg_status {
    UBUS_STATUS_OK,
    UBUS_STATUS_INVALID_COMMAND,
    UBUS_STATUS_INVALID_ARGUMENT,
    UBUS_STATUS_METHOD_NOT_FOUND,
    UBUS_STATUS_NOT_FOUND,
    UBUS_STATUS_NO_DATA,
    UBUS_STATUS_PERMISSION_DENIED,
    UBUS_STATUS_TIMEOUT,
    UBUS_STATUS_NOT_SUPPORTED,
    UBUS_STATUS_UNKNOWN_ERROR,
    UBUS_STATUS_CONNECTION_FAILED,
    UBUS_STATUS_NO_MEMORY,
    UBUS_STATUS_PARSE_ERROR,
    UBUS_STATUS_SYSTEM_ERROR,
    __UBUS_STATUS_LAST
};

#endif
