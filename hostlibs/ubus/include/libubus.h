/*
 * libubus: client side of the ubus message bus.
 *
 * Error contract: functions returning int return 0 or a UBUS_STATUS_* code
 * (see ubusmsg.h); ubus_strerror() turns a code into text. The library
 * prints nothing.
 *
 * ubus_connect(NULL) connects to the socket named by the environment variable
 * UBUS_SOCKET when it is set, else to UBUS_UNIX_SOCKET (/var/run/ubus/ubus.sock).
 */
#ifndef __LIBUBUS_H
#define __LIBUBUS_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

/* libubox's headers have no C++ guards of their own. */
#ifdef __cplusplus
extern "C" {
#endif

#include "ubus_common.h"
#include "ubusmsg.h"
#include <libubox/avl.h>
#include <libubox/blobmsg.h>
#include <libubox/list.h>
#include <libubox/uloop.h>
#include <libubox/utils.h>

#define UBUS_MAX_NOTIFY_PEERS 16

struct ubus_context;
struct ubus_msg_src;
struct ubus_object;
struct ubus_request;
struct ubus_request_data;
struct ubus_object_data;
struct ubus_event_handler;
struct ubus_subscriber;
struct ubus_notify_request;

struct ubus_msghdr_buf {
    struct ubus_msghdr hdr;
    struct blob_attr *data;
};

typedef void (*ubus_lookup_handler_t)(struct ubus_context *ctx, struct ubus_object_data *obj,
                                      void *priv);
typedef int (*ubus_handler_t)(struct ubus_context *ctx, struct ubus_object *obj,
                              struct ubus_request_data *req, const char *method,
                              struct blob_attr *msg);
typedef void (*ubus_state_handler_t)(struct ubus_context *ctx, struct ubus_object *obj);
typedef void (*ubus_remove_handler_t)(struct ubus_context *ctx, struct ubus_subscriber *obj,
                                      uint32_t id);
typedef void (*ubus_event_handler_t)(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                     const char *type, struct blob_attr *msg);
typedef void (*ubus_data_handler_t)(struct ubus_request *req, int type, struct blob_attr *msg);
typedef void (*ubus_fd_handler_t)(struct ubus_request *req, int fd);
typedef void (*ubus_complete_handler_t)(struct ubus_request *req, int ret);
typedef void (*ubus_notify_complete_handler_t)(struct ubus_notify_request *req, int idx, int ret);
typedef void (*ubus_notify_data_handler_t)(struct ubus_notify_request *req, int type,
                                           struct blob_attr *msg);
typedef void (*ubus_connect_handler_t)(struct ubus_context *ctx);
typedef bool (*ubus_new_object_handler_t)(struct ubus_context *ctx, struct ubus_subscriber *sub,
                                          const char *path);

#define UBUS_OBJECT_TYPE(_name, _methods)                                                          \
    {                                                                                              \
        .name = _name, .id = 0, .methods = _methods, .n_methods = ARRAY_SIZE(_methods)             \
    }

#define __UBUS_METHOD_BASE(_name, _handler, _mask, _policy, _tags)                                 \
    .name = _name, .handler = _handler, .mask = _mask, .tags = _tags, .policy = _policy

#define __UBUS_METHOD_NOARG(_name, _handler, _tags)                                                \
    .name = _name, .handler = _handler, .mask = 0, .tags = _tags, .policy = NULL, .n_policy = 0

#define __UBUS_METHOD(_name, _handler, _mask, _policy, _tags)                                      \
    __UBUS_METHOD_BASE(_name, _handler, _mask, _policy, _tags), .n_policy = ARRAY_SIZE(_policy)

#define UBUS_METHOD(_name, _handler, _policy)                                                      \
    {                                                                                              \
        __UBUS_METHOD(_name, _handler, 0, _policy, 0)                                              \
    }

#define UBUS_METHOD_TAG(_name, _handler, _policy, _tags)                                           \
    {                                                                                              \
        __UBUS_METHOD(_name, _handler, 0, _policy, _tags)                                          \
    }

#define UBUS_METHOD_MASK(_name, _handler, _policy, _mask)                                          \
    {                                                                                              \
        __UBUS_METHOD(_name, _handler, _mask, _policy, 0)                                          \
    }

#define UBUS_METHOD_NOARG(_name, _handler)                                                         \
    {                                                                                              \
        __UBUS_METHOD_NOARG(_name, _handler, 0)                                                    \
    }

#define UBUS_METHOD_TAG_NOARG(_name, _handler, _tags)                                              \
    {                                                                                              \
        __UBUS_METHOD_NOARG(_name, _handler, _tags)                                                \
    }

#define UBUS_TAG_STATUS (1ul << 0)
#define UBUS_TAG_ADMIN (1ul << 1)
#define UBUS_TAG_PRIVATE (1ul << 2)

struct ubus_method {
    const char *name;
    ubus_handler_t handler;

    unsigned long mask;
    unsigned long tags;
    const struct blobmsg_policy *policy;
    int n_policy;
};

struct ubus_object_type {
    const char *name; /* never sent */
    uint32_t id;      /* 0 until registered with ubusd */

    const struct ubus_method *methods;
    int n_methods;
};

struct ubus_object {
    struct avl_node avl;

    const char *name; /* the path the object is registered under */
    uint32_t id;

    const char *path;
    struct ubus_object_type *type;

    ubus_state_handler_t subscribe_cb;
    bool has_subscribers;

    const struct ubus_method *methods;
    int n_methods;
};

struct ubus_subscriber {
    struct list_head list;
    struct ubus_object obj;

    ubus_handler_t cb;
    ubus_remove_handler_t remove_cb;
    ubus_new_object_handler_t new_obj_cb;
};

struct ubus_event_handler {
    struct ubus_object obj;

    ubus_event_handler_t cb;
};

struct ubus_context {
    struct list_head requests;
    struct avl_tree objects;
    struct list_head pending;

    struct uloop_fd sock;
    struct uloop_timeout pending_timer;

    uint32_t local_id;
    uint16_t request_seq;
    bool cancel_poll;
    int stack_depth;

    void (*connection_lost)(struct ubus_context *ctx);
    void (*monitor_cb)(struct ubus_context *ctx, uint32_t seq, struct blob_attr *data);

    struct ubus_msghdr_buf msgbuf;
    uint32_t msgbuf_data_len;
    int msgbuf_reduction_counter;

    union {
        struct {
            struct list_head auto_subscribers;
            struct ubus_event_handler auto_subscribe_event_handler;
        };
        struct {
            ubus_handler_t request_handler;
        };
    };
};

struct ubus_object_data {
    uint32_t id;
    uint32_t type_id;
    const char *path;
    struct blob_attr *signature;
};

struct ubus_acl_key {
    const char *user;
    const char *group;
    const char *object;
};

struct ubus_request_data {
    uint32_t object;
    uint32_t peer;
    uint16_t seq;

    struct ubus_acl_key acl;

    /* internal use */
    bool deferred;
    int fd;     /* sent with the final STATUS; -1 = none */
    int req_fd; /* received with the INVOKE; -1 = none */
};

struct ubus_request {
    struct list_head list;

    struct list_head pending;
    int status_code;
    bool status_msg;
    bool blocked;
    bool cancelled;
    bool notify;

    uint32_t peer;
    uint16_t seq;

    ubus_data_handler_t raw_data_cb;
    ubus_data_handler_t data_cb;
    ubus_fd_handler_t fd_cb;
    ubus_complete_handler_t complete_cb;

    int fd;

    struct ubus_context *ctx;
    void *priv;
};

struct ubus_notify_request {
    struct ubus_request req;

    ubus_notify_complete_handler_t status_cb;
    ubus_notify_complete_handler_t complete_cb;
    ubus_notify_data_handler_t data_cb;

    uint32_t pending;
    uint32_t id[UBUS_MAX_NOTIFY_PEERS + 1];
};

struct ubus_auto_conn {
    struct ubus_context ctx;
    struct uloop_timeout timer;
    const char *path;
    ubus_connect_handler_t cb;
};

/* Connects to path (NULL: $UBUS_SOCKET, else UBUS_UNIX_SOCKET). Calls
 * uloop_init(). Returns a context for ubus_free(), or NULL. */
struct ubus_context *ubus_connect(const char *path);
/* The same into caller-provided storage; release with ubus_shutdown().
 * Returns 0 or -1. */
int ubus_connect_ctx(struct ubus_context *ctx, const char *path);
/* Retries ubus_connect every second until it works, then calls conn->cb. */
void ubus_auto_connect(struct ubus_auto_conn *conn);
/* Reconnects a context whose connection was lost and registers its objects
 * again (they get new ids). Does not add the socket to uloop: call
 * ubus_add_uloop() afterwards. Returns 0, UBUS_STATUS_CONNECTION_FAILED or
 * UBUS_STATUS_UNKNOWN_ERROR (bad HELLO). */
int ubus_reconnect(struct ubus_context *ctx, const char *path);

void ubus_free(struct ubus_context *ctx);
void ubus_shutdown(struct ubus_context *ctx);

static inline void ubus_auto_shutdown(struct ubus_auto_conn *conn)
{
    uloop_timeout_cancel(&conn->timer);
    ubus_shutdown(&conn->ctx);
}

const char *ubus_strerror(int error);

static inline void ubus_add_uloop(struct ubus_context *ctx)
{
    uloop_fd_add(&ctx->sock, ULOOP_BLOCKING | ULOOP_READ);
}

/* For custom event loops: reads and handles what is waiting on the socket. */
static inline void ubus_handle_event(struct ubus_context *ctx)
{
    ctx->sock.cb(&ctx->sock, ULOOP_READ);
}

/* ----------- raw request handling ----------- */

/* Waits for the request to finish. timeout in ms, 0 = no limit.
 * Returns the request's status code. */
int ubus_complete_request(struct ubus_context *ctx, struct ubus_request *req, int timeout);

/* Hands an asynchronously started request to the socket handler. */
void ubus_complete_request_async(struct ubus_context *ctx, struct ubus_request *req);

/* Stops tracking the request; none of its callbacks run afterwards. */
void ubus_abort_request(struct ubus_context *ctx, struct ubus_request *req);

/* ----------- objects ----------- */

int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv);
int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id);

/* Registers obj (and its type, once per connection). Fills obj->id. */
int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj);
int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj);

/* ----------- rpc ----------- */

/* Synchronous call; cb runs once per DATA reply. msg is a container (usually
 * b.head): only its payload is sent. fd (or -1) is sent along and closed.
 * timeout in ms, 0 = no limit. Returns the callee's or ubusd's status,
 * UBUS_STATUS_TIMEOUT, or UBUS_STATUS_CONNECTION_FAILED. */
int ubus_invoke_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                   struct blob_attr *msg, ubus_data_handler_t cb, void *priv, int timeout, int fd);

static inline int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method,
                              struct blob_attr *msg, ubus_data_handler_t cb, void *priv,
                              int timeout)
{
    return ubus_invoke_fd(ctx, obj, method, msg, cb, priv, timeout, -1);
}

/* Sends a call and fills req; set req's callbacks, then pass it to
 * ubus_complete_request_async() or ubus_complete_request(). */
int ubus_invoke_async_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                         struct blob_attr *msg, struct ubus_request *req, int fd);

static inline int ubus_invoke_async(struct ubus_context *ctx, uint32_t obj, const char *method,
                                    struct blob_attr *msg, struct ubus_request *req)
{
    return ubus_invoke_async_fd(ctx, obj, method, msg, req, -1);
}

/* Sends one DATA reply to a call. Returns 0 or UBUS_STATUS_NO_DATA. */
int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg);

/* Keeps a call open after its handler returns: *new_req takes over. */
static inline void ubus_defer_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                      struct ubus_request_data *new_req)
{
    (void)ctx;
    *new_req = *req;
    req->deferred = true;
    /* the saved request now owns the fd that came with the call */
    req->req_fd = -1;
}

static inline void ubus_request_set_fd(struct ubus_context *ctx, struct ubus_request_data *req,
                                       int fd)
{
    (void)ctx;
    req->fd = fd;
}

/* Takes ownership of the fd that came with the call (or -1). */
static inline int ubus_request_get_caller_fd(struct ubus_request_data *req)
{
    int fd = req->req_fd;
    req->req_fd = -1;
    return fd;
}

/* Finishes a deferred call with status ret. */
void ubus_complete_deferred_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                    int ret);

#ifdef __cplusplus
}
#endif

#endif
