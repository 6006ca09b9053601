/* Constants shared by libubus and its users. */
#ifndef __UBUS_COMMON_H
#define __UBUS_COMMON_H

/*
 * Default broker socket: where ubusd listens and libubus connects when no
 * other path is given (ubusd -s, a non-NULL path). Neither reads the
 * environment.
 */
#ifndef UBUS_UNIX_SOCKET
#define UBUS_UNIX_SOCKET "/var/run/ubus/ubus.sock"
#endif

#define UBUS_SIGNATURE_METHOD (BLOBMSG_TYPE_LAST + 1)
#define UBUS_SIGNATURE_END (BLOBMSG_TYPE_LAST + 2)

#endif
