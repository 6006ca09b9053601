/*
 * Defines one object type with six methods and two objects, test.obj and test.other, that share it
 * and its method table. echo copies back its typed fields, noarg and twice send fixed replies,
 * fail returns the code it is given as the call status, fdecho writes to a descriptor passed with
 * the call, and defer parks the request in test_deferred and counts it. The handlers that reply
 * build their messages in one static buffer, reinitialized per message. The tests reset
 * test_object_type.id and test_deferred_count before registering, so state from an earlier broker
 * does not leak.
 */
#include "test_object.h"

#include <unistd.h>

/* Holds the most recent deferred request; a second defer call overwrites it whether or not the
   first was completed. */
struct ubus_request_data test_deferred;
/* Counts defer calls since the tests last set it to zero. */
int test_deferred_count;

enum { ECHO_MSG, ECHO_N, __ECHO_MAX };
/* Fields that are missing or of another type leave their slot null after blobmsg_parse, so echo
   copies only present, well-typed fields. */
static const struct blobmsg_policy echo_policy[__ECHO_MAX] = {
    [ECHO_MSG] = {.name = "msg", .type = BLOBMSG_TYPE_STRING},
    [ECHO_N] = {.name = "n", .type = BLOBMSG_TYPE_INT32},
};

enum { FAIL_CODE, __FAIL_MAX };
static const struct blobmsg_policy fail_policy[__FAIL_MAX] = {
    [FAIL_CODE] = {.name = "code", .type = BLOBMSG_TYPE_INT32},
};

/* Shared by every handler that replies: each reinitializes it and sends before the next init, so a
   handler must not run nested inside another. */
static struct blob_buf reply;

static int echo(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
                const char *method, struct blob_attr *msg)
{
    struct blob_attr *tb[__ECHO_MAX];
    (void)obj;
    (void)method;
    blobmsg_parse(echo_policy, __ECHO_MAX, tb, blob_data(msg), blob_len(msg));
    blob_buf_init(&reply, 0);
    if (tb[ECHO_MSG])
        blobmsg_add_string(&reply, "msg", blobmsg_get_string(tb[ECHO_MSG]));
    if (tb[ECHO_N])
        blobmsg_add_u32(&reply, "n", blobmsg_get_u32(tb[ECHO_N]));
    /* For example, {"msg":"hi","n":7,"extra":true} comes back as {"msg":"hi","n":7}. */
    ubus_send_reply(ctx, req, reply.head);
    return UBUS_STATUS_OK;
}

static int noarg(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
                 const char *method, struct blob_attr *msg)
{
    (void)obj;
    (void)method;
    (void)msg;
    blob_buf_init(&reply, 0);
    blobmsg_add_u8(&reply, "ok", 1);
    ubus_send_reply(ctx, req, reply.head);
    return UBUS_STATUS_OK;
}

static int twice(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
                 const char *method, struct blob_attr *msg)
{
    (void)obj;
    (void)method;
    (void)msg;
    for (unsigned int i = 1; i <= 2; i++) {
        /* The buffer is initialized inside the loop so each message carries a single "part": 1,
           then 2. */
        blob_buf_init(&reply, 0);
        blobmsg_add_u32(&reply, "part", i);
        ubus_send_reply(ctx, req, reply.head);
    }
    return UBUS_STATUS_OK;
}

static int fail(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
                const char *method, struct blob_attr *msg)
{
    struct blob_attr *tb[__FAIL_MAX];
    (void)ctx;
    (void)obj;
    (void)req;
    (void)method;
    blobmsg_parse(fail_policy, __FAIL_MAX, tb, blob_data(msg), blob_len(msg));
    /* The code field becomes the status unchanged, so code 0 succeeds with no reply and code 6
       yields status 6. Without the field the status is UBUS_STATUS_UNKNOWN_ERROR. */
    return tb[FAIL_CODE] ? (int)blobmsg_get_u32(tb[FAIL_CODE]) : UBUS_STATUS_UNKNOWN_ERROR;
}

static int defer(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
                 const char *method, struct blob_attr *msg)
{
    (void)obj;
    (void)method;
    (void)msg;
    /* The request is stored in test_deferred. The returned OK is not what the caller sees: the
       call stays open until ubus_complete_deferred_request is used on test_deferred. */
    ubus_defer_request(ctx, req, &test_deferred);
    test_deferred_count++;
    return UBUS_STATUS_OK;
}

static int fdecho(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
                  const char *method, struct blob_attr *msg)
{
    int fd = ubus_request_get_caller_fd(req);
    (void)ctx;
    (void)obj;
    (void)method;
    (void)msg;
    /* A call without a descriptor gets UBUS_STATUS_INVALID_ARGUMENT. Otherwise the fd is closed on
       both paths after the write. */
    if (fd < 0)
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (write(fd, "pong", 4) != 4) {
        close(fd);
        return UBUS_STATUS_SYSTEM_ERROR;
    }
    close(fd);
    return UBUS_STATUS_OK;
}

/* This order is the order that lists and signatures show. */
static const struct ubus_method test_methods[] = {
    UBUS_METHOD("echo", echo, echo_policy), UBUS_METHOD_NOARG("noarg", noarg),
    UBUS_METHOD_NOARG("twice", twice),      UBUS_METHOD("fail", fail, fail_policy),
    UBUS_METHOD_NOARG("defer", defer),      UBUS_METHOD_NOARG("fdecho", fdecho),
};

/* id starts at 0 and is filled in when the first object of this type registers. */
struct ubus_object_type test_object_type = UBUS_OBJECT_TYPE("test", test_methods);

struct ubus_object test_object = {
    .name = "test.obj",
    .type = &test_object_type,
    .methods = test_methods,
    .n_methods = ARRAY_SIZE(test_methods),
};

/* test_other differs from test_object only in its name. */
struct ubus_object test_other = {
    .name = "test.other",
    .type = &test_object_type,
    .methods = test_methods,
    .n_methods = ARRAY_SIZE(test_methods),
};
