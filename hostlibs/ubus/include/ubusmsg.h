/*
 * What travels between ubusd and its clients.
 *
 * Every message on the stream socket is an 8-byte struct ubus_msghdr and, right
 * behind it, one blob attribute (the root) whose own header gives its length.
 * The root holds plain blob attributes numbered by enum ubus_msg_attr. Numbers
 * wider than a byte are big-endian on the wire, the header's seq and peer too.
 */
#ifndef __UBUSMSG_H
#define __UBUSMSG_H

#include <stdint.h>

/* libubox declares its C functions without a linkage block. */
#ifdef __cplusplus
extern "C" {
#endif
#include <libubox/blob.h>
#ifdef __cplusplus
}
#endif

/* Largest root a peer accepts, counted with its padding and without the
 * 8-byte header; a build may choose another value. */
#ifndef UBUS_MAX_MSGLEN
#define UBUS_MAX_MSGLEN 1048576
#endif

/* Byte layout with no padding; the header still starts on a word. */
#define __packetdata __attribute__((__packed__, __aligned__(4)))

/* The 8 bytes in front of each root. */
struct ubus_msghdr {
    uint8_t version; /* 0; anything else is not ubus */
    uint8_t type;    /* an enum ubus_msg_type value */
    uint16_t seq;    /* request number chosen by the requester, echoed in replies */
    uint32_t peer;   /* client or object id, depending on type (see the message list) */
} __packetdata;

/* Message types (the header's type byte). */
enum ubus_msg_type {
    UBUS_MSG_HELLO = 0,         /* broker -> new client; peer = the client's id */
    UBUS_MSG_STATUS = 1,        /* last reply to a request, carries UBUS_ATTR_STATUS */
    UBUS_MSG_DATA = 2,          /* reply payload; any number come before the STATUS */
    UBUS_MSG_PING = 3,          /* echoed back as DATA */
    UBUS_MSG_LOOKUP = 4,        /* one path, a "prefix*" or every object */
    UBUS_MSG_INVOKE = 5,        /* method call, forwarded to the object's owner */
    UBUS_MSG_ADD_OBJECT = 6,    /* register an object (and maybe its type) */
    UBUS_MSG_REMOVE_OBJECT = 7, /* unregister one */
    UBUS_MSG_SUBSCRIBE = 8,     /* watch another object's notifications */
    UBUS_MSG_UNSUBSCRIBE = 9,   /* stop watching; also sent when the target goes away */
    UBUS_MSG_NOTIFY = 10,       /* owner -> subscribers, or broker -> owner about them */
    UBUS_MSG_MONITOR = 11,      /* traffic copy for a monitoring client */
    __UBUS_MSG_LAST = 12,       /* count, sizes handler tables */
};

/* Attribute ids inside the root. */
enum ubus_msg_attr {
    UBUS_ATTR_UNSPEC = 0,       /* also the id of each entry in SUBSCRIBERS */
    UBUS_ATTR_STATUS = 1,       /* int32: enum ubus_msg_status */
    UBUS_ATTR_OBJPATH = 2,      /* string: registered path */
    UBUS_ATTR_OBJID = 3,        /* u32: object id */
    UBUS_ATTR_METHOD = 4,       /* string: method or notification name */
    UBUS_ATTR_OBJTYPE = 5,      /* u32: id of a registered signature */
    UBUS_ATTR_SIGNATURE = 6,    /* nested: per method a blobmsg table {arg: type} */
    UBUS_ATTR_DATA = 7,         /* nested: the blobmsg fields of a call or reply */
    UBUS_ATTR_TARGET = 8,       /* u32: object watched by a subscriber */
    UBUS_ATTR_ACTIVE = 9,       /* int8: the object has subscribers (1) or not (0) */
    UBUS_ATTR_NO_REPLY = 10,    /* int8: the sender wants no STATUS back */
    UBUS_ATTR_SUBSCRIBERS = 11, /* nested: u32 ids of subscriber objects */
    UBUS_ATTR_USER = 12,        /* string: caller's user name, added by the broker */
    UBUS_ATTR_GROUP = 13,       /* string: caller's group name, added by the broker */
    UBUS_ATTR_MAX = 14,         /* count, sizes parse tables */
};

/* Results: the STATUS attribute and what libubus functions return. */
enum ubus_msg_status {
    UBUS_STATUS_OK = 0,
    UBUS_STATUS_INVALID_COMMAND = 1,
    UBUS_STATUS_INVALID_ARGUMENT = 2,
    UBUS_STATUS_METHOD_NOT_FOUND = 3,
    UBUS_STATUS_NOT_FOUND = 4,
    UBUS_STATUS_NO_DATA = 5, /* "No response" */
    UBUS_STATUS_PERMISSION_DENIED = 6,
    UBUS_STATUS_TIMEOUT = 7,
    UBUS_STATUS_NOT_SUPPORTED = 8,
    UBUS_STATUS_UNKNOWN_ERROR = 9,
    UBUS_STATUS_CONNECTION_FAILED = 10,
    UBUS_STATUS_NO_MEMORY = 11,
    UBUS_STATUS_PARSE_ERROR = 12,
    UBUS_STATUS_SYSTEM_ERROR = 13,
    __UBUS_STATUS_LAST = 14, /* count */
};

/* Objects that live inside the broker itself and have no owning client.
 * Ids below UBUS_SYSTEM_OBJECT_MAX are never handed out to clients. */
#define UBUS_SYSTEM_OBJECT_EVENT 1   /* event registration and sending */
#define UBUS_SYSTEM_OBJECT_ACL 2     /* access-list queries */
#define UBUS_SYSTEM_OBJECT_MONITOR 3 /* traffic monitoring */
#define UBUS_SYSTEM_OBJECT_MAX 1024

/* Attribute ids inside a MONITOR message. */
enum ubus_monitor_attr {
    UBUS_MONITOR_CLIENT = 0, /* u32: client the copied message came from or went to */
    UBUS_MONITOR_PEER = 1,   /* u32: the copied header's peer */
    UBUS_MONITOR_SEND = 2,   /* int8: 1 = sent by the broker, 0 = received */
    UBUS_MONITOR_SEQ = 3,    /* u32: the copied header's seq */
    UBUS_MONITOR_TYPE = 4,   /* u32: the copied header's type */
    UBUS_MONITOR_DATA = 5,   /* the copied root's attributes */
    UBUS_MONITOR_MAX = 6,    /* count */
};

#endif
