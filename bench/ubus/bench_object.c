/*
 * Defines the exported ubus object "bench" with one method, "echo", which replies to each call
 * with the call's own argument message, unchanged.
 */
#include "bench_object.h"

static int echo(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
                const char *method, struct blob_attr *msg)
{
    (void)obj;
    (void)method;
    return ubus_send_reply(ctx, req, msg);
}

static const struct ubus_method bench_methods[] = {
    UBUS_METHOD_NOARG("echo", echo),
};

static struct ubus_object_type bench_type = UBUS_OBJECT_TYPE("bench", bench_methods);

struct ubus_object bench_object = {
    .name = "bench",
    .type = &bench_type,
    .methods = bench_methods,
    .n_methods = ARRAY_SIZE(bench_methods),
};
