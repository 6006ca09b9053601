/* ubus tables of wirepost: the argument policy, the method and the object. */
#include "forward_method.h"

const struct blobmsg_policy forward_policy[FORWARD_POLICY_COUNT] = {
    [FORWARD_MSG] = {.name = "msg", .type = BLOBMSG_TYPE_STRING},
};

static const struct ubus_method wirepost_methods[] = {
    [WIREPOST_METHOD_FORWARD] =
        UBUS_METHOD("wirepost_method", wirepost_method_handler, forward_policy),
};
/* Keeps the designated table exactly WIREPOST_METHOD_COUNT long, the n_methods the template
   declares. */
_Static_assert(sizeof wirepost_methods / sizeof wirepost_methods[0] == WIREPOST_METHOD_COUNT,
               "one table entry per method");

static struct ubus_object_type wirepost_obj_type =
    UBUS_OBJECT_TYPE("wirepost_uobj", wirepost_methods);

/* Copied by value into each ForwardObject's slot; the type and method tables stay shared. */
const struct ubus_object wirepost_obj_template = {
    .name = "wirepost-obj",
    .type = &wirepost_obj_type,
    .methods = wirepost_methods,
    .n_methods = WIREPOST_METHOD_COUNT,
};
