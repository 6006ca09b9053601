/*
 * libubus: a process's connection to the ubus broker.
 *
 * A process connects once, registers the objects it serves and calls objects
 * that others serve. Everything runs on the uloop thread: replies and incoming
 * calls are handled from the socket's uloop callback, synchronous calls wait by
 * polling the socket themselves.
 *
 * Results: int functions return 0 or a UBUS_STATUS_* code (ubusmsg.h), which
 * ubus_strerror() describes. The library writes nothing to stdout or stderr.
 *
 * Socket: a NULL path means UBUS_UNIX_SOCKET (ubus_common.h); the library
 * reads no environment.
 *
 * This header also brings in libubox's list, avl, blob/blobmsg, uloop and
 * utils declarations, which its structures and callers use.
 */
#ifndef __LIBUBUS_H
#define __LIBUBUS_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

/* The libubox headers carry no linkage block; C++ users need C linkage for
 * them as well as for this library. */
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

/* A notify request tracks this many subscribers' replies. */
#define UBUS_MAX_NOTIFY_PEERS 16

/* ---- types the callbacks below refer to ---- */

struct ubus_context;        /* one connection */
struct ubus_object;         /* something this process serves */
struct ubus_object_data;    /* one lookup result */
struct ubus_request_data;   /* an incoming call, as its handler sees it */
struct ubus_request;        /* an outgoing call */
struct ubus_notify_request; /* an outgoing notification */
struct ubus_subscriber;
struct ubus_event_handler;
struct ubus_msg_src; /* opaque; never defined */

/* ---- callbacks ---- */

/* Serves one call of method on obj. msg is the UBUS_ATTR_DATA attribute
 * itself: read the arguments with blobmsg_parse(policy, n, tb,
 * blob_data(msg), blob_len(msg)). Returns the status sent to the caller. */
typedef int (*ubus_handler_t)(struct ubus_context *ctx, struct ubus_object *obj,
                              struct ubus_request_data *req, const char *method,
                              struct blob_attr *msg);

/* The object gained its first subscriber or lost its last one. */
typedef void (*ubus_state_handler_t)(struct ubus_context *ctx, struct ubus_object *obj);

/* For a call this process made: one reply (type UBUS_MSG_DATA, msg its DATA
 * attribute), an fd that came with the final status, and the end of the
 * call with its status. */
typedef void (*ubus_data_handler_t)(struct ubus_request *req, int type, struct blob_attr *msg);
typedef void (*ubus_fd_handler_t)(struct ubus_request *req, int fd);
typedef void (*ubus_complete_handler_t)(struct ubus_request *req, int ret);

/* Once per object found by ubus_lookup(). */
typedef void (*ubus_lookup_handler_t)(struct ubus_context *ctx, struct ubus_object_data *obj,
                                      void *priv);

/* Subscriptions, events and notifications. */
typedef void (*ubus_remove_handler_t)(struct ubus_context *ctx, struct ubus_subscriber *obj,
                                      uint32_t id);
typedef bool (*ubus_new_object_handler_t)(struct ubus_context *ctx, struct ubus_subscriber *sub,
                                          const char *path);
typedef void (*ubus_event_handler_t)(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                     const char *type, struct blob_attr *msg);
typedef void (*ubus_notify_complete_handler_t)(struct ubus_notify_request *req, int idx, int ret);
typedef void (*ubus_notify_data_handler_t)(struct ubus_notify_request *req, int type,
                                           struct blob_attr *msg);

/* ubus_auto_connect() has a connection. */
typedef void (*ubus_connect_handler_t)(struct ubus_context *ctx);

/* ---- serving objects ---- */

/* Free-form labels on a method (struct ubus_method.tags). */
#define UBUS_TAG_STATUS (1ul << 0)
#define UBUS_TAG_ADMIN (1ul << 1)
#define UBUS_TAG_PRIVATE (1ul << 2)

/* A method and the arguments it announces. The policy only describes the
 * method to callers (ubus -v list); handlers still check their input. */
struct ubus_method {
    const char *name;                    /* NULL: matches every method name */
    ubus_handler_t handler;              /* runs for each call */
    unsigned long mask;                  /* bit i set: policy[i] is announced; 0: all are */
    unsigned long tags;                  /* UBUS_TAG_* labels, not interpreted by ubus */
    const struct blobmsg_policy *policy; /* argument names and blobmsg types */
    int n_policy;                        /* entries in policy */
};

/* The methods announced for objects of one kind. Several objects may share
 * one type; its signature is then sent only once per connection. */
struct ubus_object_type {
    const char *name;                  /* for the program's own use; never sent */
    uint32_t id;                       /* set by registration; 0 before */
    const struct ubus_method *methods; /* what the signature announces */
    int n_methods;
};

/* Array-element initialisers for struct ubus_method. policy and the method
 * array of UBUS_OBJECT_TYPE must be arrays, not pointers (ARRAY_SIZE). */
#define UBUS_METHOD_FIELDS_(_name, _handler, _mask, _tags, _policy, _n_policy)                     \
    {                                                                                              \
        .name = (_name), .handler = (_handler), .mask = (_mask), .tags = (_tags),                  \
        .policy = (_policy), .n_policy = (_n_policy)                                               \
    }
#define UBUS_METHOD(_name, _handler, _policy)                                                      \
    UBUS_METHOD_FIELDS_(_name, _handler, 0, 0, _policy, ARRAY_SIZE(_policy))
#define UBUS_METHOD_MASK(_name, _handler, _policy, _mask)                                          \
    UBUS_METHOD_FIELDS_(_name, _handler, _mask, 0, _policy, ARRAY_SIZE(_policy))
#define UBUS_METHOD_TAG(_name, _handler, _policy, _tags)                                           \
    UBUS_METHOD_FIELDS_(_name, _handler, 0, _tags, _policy, ARRAY_SIZE(_policy))
#define UBUS_METHOD_NOARG(_name, _handler) UBUS_METHOD_FIELDS_(_name, _handler, 0, 0, NULL, 0)
#define UBUS_METHOD_TAG_NOARG(_name, _handler, _tags)                                              \
    UBUS_METHOD_FIELDS_(_name, _handler, 0, _tags, NULL, 0)

/* Initialiser for a whole struct ubus_object_type. */
#define UBUS_OBJECT_TYPE(_name, _methods)                                                          \
    {                                                                                              \
        .name = (_name), .id = 0, .methods = (_methods), .n_methods = ARRAY_SIZE(_methods)         \
    }

/* An object this process serves. Registered by address: it must stay where
 * it is until it has been removed or the context is gone. */
struct ubus_object {
    struct avl_node avl;               /* in ctx->objects, keyed by id */
    const char *name;                  /* the path it is registered under; NULL: anonymous */
    uint32_t id;                       /* set by registration */
    const char *path;                  /* not used by the library */
    struct ubus_object_type *type;     /* announced signature; NULL: anonymous */
    ubus_state_handler_t subscribe_cb; /* optional */
    bool has_subscribers;
    const struct ubus_method *methods; /* what incoming calls are matched against */
    int n_methods;
};

/* Names the broker attached to an incoming call. */
struct ubus_acl_key {
    const char *user;
    const char *group;
    const char *object; /* the called object's path */
};

/* An incoming call, valid while its handler runs (or, once deferred, in the
 * copy ubus_defer_request() made). */
struct ubus_request_data {
    uint32_t object; /* the called object's id */
    uint32_t peer;   /* the caller's client id */
    uint16_t seq;    /* the caller's request number */
    struct ubus_acl_key acl;
    /* library bookkeeping */
    bool deferred; /* no status is sent when the handler returns */
    int fd;        /* sent with the final status; -1: none */
    int req_fd;    /* came with the call; -1: none */
};

/* ---- calling objects ---- */

/* A call in flight. The library fills it; set the callbacks and priv before
 * handing it to ubus_complete_request(_async)(). */
struct ubus_request {
    struct list_head list; /* in ctx->requests while in flight */
    struct list_head pending;
    int status_code; /* final status, once status_msg */
    bool status_msg; /* the final status has arrived */
    bool blocked;
    bool cancelled;
    bool notify;
    uint32_t peer; /* replies are matched on (seq, peer) */
    uint16_t seq;
    ubus_data_handler_t raw_data_cb; /* gets each reply's whole root */
    ubus_data_handler_t data_cb;     /* gets each reply's DATA attribute */
    ubus_fd_handler_t fd_cb;         /* takes an fd sent with the status */
    ubus_complete_handler_t complete_cb;
    int fd;
    struct ubus_context *ctx;
    void *priv; /* for the caller */
};

/* A notification and its subscribers' answers. */
struct ubus_notify_request {
    struct ubus_request req;
    ubus_notify_complete_handler_t status_cb;   /* one subscriber answered (idx into id) */
    ubus_notify_complete_handler_t complete_cb; /* every subscriber has answered */
    ubus_notify_data_handler_t data_cb;         /* a subscriber's DATA reply */
    uint32_t pending;                           /* bit per subscriber still to answer */
    uint32_t id[UBUS_MAX_NOTIFY_PEERS + 1];     /* the subscribers' object ids */
};

/* One object found by a lookup; valid during the callback only. */
struct ubus_object_data {
    uint32_t id;                 /* what ubus_invoke() takes */
    uint32_t type_id;            /* shared by objects registered with one type */
    const char *path;            /* as registered */
    struct blob_attr *signature; /* nested: per method a table {arg: blobmsg type} */
};

/* ---- subscriptions and events ---- */

struct ubus_subscriber {
    struct list_head list;
    struct ubus_object obj;          /* anonymous object that receives the notifications */
    ubus_handler_t cb;               /* one notification */
    ubus_remove_handler_t remove_cb; /* a watched object went away */
    ubus_new_object_handler_t new_obj_cb;
};

struct ubus_event_handler {
    struct ubus_object obj; /* anonymous object the events are delivered to */
    ubus_event_handler_t cb;
};

/* ---- the connection ---- */

/* The message being received: its header and its root. */
struct ubus_msghdr_buf {
    struct ubus_msghdr hdr;
    struct blob_attr *data;
};

/* One connection to the broker. Use it from one thread; it stays where it is
 * while connected (uloop and the objects point into it). */
struct ubus_context {
    struct list_head requests; /* calls in flight */
    struct avl_tree objects;   /* registered objects by id */
    struct list_head pending;  /* calls that came in during a synchronous wait */

    struct uloop_fd sock;               /* sock.fd is the socket */
    struct uloop_timeout pending_timer; /* handles the pending calls later */

    uint32_t local_id;    /* the client id the broker gave us */
    uint16_t request_seq; /* last seq used */
    bool cancel_poll;
    int stack_depth; /* nesting of synchronous waits and handlers */

    /* The broker went away. The default ends uloop_run(); set another one to
     * reconnect instead. */
    void (*connection_lost)(struct ubus_context *ctx);
    void (*monitor_cb)(struct ubus_context *ctx, uint32_t seq, struct blob_attr *data);

    struct ubus_msghdr_buf msgbuf; /* receive buffer */
    uint32_t msgbuf_data_len;      /* its allocated size */
    int msgbuf_reduction_counter;  /* shrinks it again after large messages */

    union {
        struct { /* broker connections */
            struct list_head auto_subscribers;
            struct ubus_event_handler auto_subscribe_event_handler;
        };
        struct { /* direct channels */
            ubus_handler_t request_handler;
        };
    };
};

/* State of ubus_auto_connect(): the context plus its retry timer. */
struct ubus_auto_conn {
    struct ubus_context ctx;
    struct uloop_timeout timer; /* retries once a second */
    const char *path;           /* socket; NULL: the default */
    ubus_connect_handler_t cb;  /* runs after each successful connect */
};

/* ---- connecting ---- */

/* Connects to path and reads the broker's greeting. Calls uloop_init(), which
 * takes over SIGINT and SIGTERM while they are at their default.
 * Returns a context for ubus_free(), or NULL. */
struct ubus_context *ubus_connect(const char *path);

/* The same into storage the caller owns; undo with ubus_shutdown().
 * Returns 0 or -1. */
int ubus_connect_ctx(struct ubus_context *ctx, const char *path);

/* Connects now, or keeps retrying every second until it can, then calls
 * conn->cb and watches the socket with uloop. Reconnects the same way when
 * the connection is lost. */
void ubus_auto_connect(struct ubus_auto_conn *conn);

/* Opens a new connection for a context whose old one is gone and registers
 * its objects again (they get new ids). It does not watch the socket: call
 * ubus_add_uloop() next. Returns 0, UBUS_STATUS_CONNECTION_FAILED, or
 * UBUS_STATUS_UNKNOWN_ERROR when the greeting is wrong. */
int ubus_reconnect(struct ubus_context *ctx, const char *path);

/* Closes the connection and frees what the library holds for it; ubus_free()
 * also frees a context from ubus_connect(). Objects need not be removed
 * first: the broker drops them with the connection. */
void ubus_shutdown(struct ubus_context *ctx);
void ubus_free(struct ubus_context *ctx);

static inline void ubus_auto_shutdown(struct ubus_auto_conn *conn)
{
    uloop_timeout_cancel(&conn->timer); /* no retry after this */
    ubus_shutdown(&conn->ctx);
}

/* Text for a status code; codes outside the enum get "Unknown error: N". */
const char *ubus_strerror(int error);

/* ---- event loop ---- */

/* Lets uloop run the socket's reader whenever something arrives. */
static inline void ubus_add_uloop(struct ubus_context *ctx)
{
    unsigned int watch = ULOOP_READ | ULOOP_BLOCKING; /* already non-blocking */
    uloop_fd_add(&ctx->sock, watch);
}

/* For other event loops: handles what is waiting on ctx->sock.fd. */
static inline void ubus_handle_event(struct ubus_context *ctx)
{
    struct uloop_fd *sock = &ctx->sock;
    sock->cb(sock, ULOOP_READ);
}

/* ---- finding objects ---- */

/* Asks the broker for path: an exact path, "prefix*", or NULL for every
 * object. cb runs once per object found. Waits without a time limit.
 * Returns 0, UBUS_STATUS_NOT_FOUND or another status. */
int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv);

/* The id of the object at path, into *id (unchanged on failure). */
int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id);

/* ---- registering objects ---- */

/* Registers obj under obj->name, announcing obj->type (sent in full the first
 * time, by id afterwards). Fills obj->id. Waits without a time limit.
 * Returns 0 or the broker's status (UBUS_STATUS_INVALID_ARGUMENT for a path
 * already taken). */
int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj);

/* Unregisters obj; obj->id is 0 afterwards. */
int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj);

/* ---- calling methods ---- */

/* Calls method on object obj and waits. msg is a container, normally b.head
 * of a blob_buf, whose payload becomes the arguments (NULL: none). cb runs
 * once per DATA reply. fd (or -1) travels with the call and is closed here.
 * timeout in milliseconds, 0 = no limit.
 * Returns the handler's or the broker's status, UBUS_STATUS_TIMEOUT, or
 * UBUS_STATUS_CONNECTION_FAILED. */
int ubus_invoke_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                   struct blob_attr *msg, ubus_data_handler_t cb, void *priv, int timeout, int fd);

static inline int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method,
                              struct blob_attr *msg, ubus_data_handler_t cb, void *priv,
                              int timeout)
{
    const int no_fd = -1;
    return ubus_invoke_fd(ctx, obj, method, msg, cb, priv, timeout, no_fd);
}

/* Sends a call without waiting and fills *req. Set req's callbacks, then
 * pass it to ubus_complete_request_async() or ubus_complete_request(). */
int ubus_invoke_async_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                         struct blob_attr *msg, struct ubus_request *req, int fd);

static inline int ubus_invoke_async(struct ubus_context *ctx, uint32_t obj, const char *method,
                                    struct blob_attr *msg, struct ubus_request *req)
{
    const int no_fd = -1;
    return ubus_invoke_async_fd(ctx, obj, method, msg, req, no_fd);
}

/* Waits for req to finish (timeout in ms, 0 = no limit) and returns its
 * status. Incoming calls wait until the outermost such wait returns. */
int ubus_complete_request(struct ubus_context *ctx, struct ubus_request *req, int timeout);

/* Lets the socket handler finish req; its callbacks run from uloop. */
void ubus_complete_request_async(struct ubus_context *ctx, struct ubus_request *req);

/* Forgets req: none of its callbacks run afterwards. */
void ubus_abort_request(struct ubus_context *ctx, struct ubus_request *req);

/* ---- answering calls (from a handler, or later when deferred) ---- */

/* Sends one DATA reply built from msg's payload.
 * Returns 0 or UBUS_STATUS_NO_DATA when it could not be sent. */
int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg);

/* Keeps the call open after the handler returns: *new_req carries it on,
 * including the fd that came with it, until
 * ubus_complete_deferred_request(). */
static inline void ubus_defer_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                      struct ubus_request_data *new_req)
{
    (void)ctx;
    *new_req = *req;
    req->req_fd = -1; /* owned by new_req from now on */
    req->deferred = true;
}

/* Sends fd (closed afterwards) with the call's final status. */
static inline void ubus_request_set_fd(struct ubus_context *ctx, struct ubus_request_data *req,
                                       int fd)
{
    (void)ctx;
    req->fd = fd;
}

/* Takes the fd that came with the call (-1 if none); the caller closes it. */
static inline int ubus_request_get_caller_fd(struct ubus_request_data *req)
{
    int taken = req->req_fd;
    req->req_fd = -1; /* not closed by the library any more */
    return taken;
}

/* Ends a deferred call with status ret. */
void ubus_complete_deferred_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                    int ret);

#ifdef __cplusplus
}
#endif

#endif
