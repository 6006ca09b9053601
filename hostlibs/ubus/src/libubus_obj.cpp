// libubus objects: registration, incoming calls, replies and deferred replies.
#include "libubus_internal.h"

#include <cstring>
#include <unistd.h>
#include <vector>

namespace ubus_internal
{
namespace
{

// Zero in either field means the ADD_OBJECT reply lacked that attribute.
struct AddResult {
    uint32_t id;
    uint32_t type_id;
};

// As a raw_data_cb it receives the whole root, so it picks OBJID and OBJTYPE out itself.
void add_object_cb(struct ubus_request *req, int, struct blob_attr *root)
{
    struct blob_attr *tb[UBUS_ATTR_MAX];
    parse_attrs(root, tb);
    auto *res = static_cast<AddResult *>(req->priv);
    if (tb[UBUS_ATTR_OBJID])
        res->id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
    if (tb[UBUS_ATTR_OBJTYPE])
        res->type_id = blob_get_u32(tb[UBUS_ATTR_OBJTYPE]);
}

void remove_object_cb(struct ubus_request *req, int, struct blob_attr *root)
{
    struct blob_attr *tb[UBUS_ATTR_MAX];
    parse_attrs(root, tb);
    auto *obj = static_cast<struct ubus_object *>(req->priv);
    // ubusd names the type when its last object goes; it must be sent again.
    if (tb[UBUS_ATTR_OBJTYPE] && obj->type)
        obj->type->id = 0;
}

void put_signature(struct blob_buf *b, const struct ubus_object_type *type)
{
    void *sig = blob_nest_start(b, UBUS_ATTR_SIGNATURE);
    // Each method becomes a table mapping argument name to type. A non-zero mask keeps only the
    // policies whose bit is set: mask 0b101 over three policies sends the first and third. A zero
    // mask sends all of them.
    for (int i = 0; i < type->n_methods; i++) {
        const struct ubus_method *m = &type->methods[i];
        void *tbl = blobmsg_open_table(b, m->name);
        for (int j = 0; j < m->n_policy; j++) {
            if (m->mask && !(m->mask & (1ul << j)))
                continue;
            blobmsg_add_u32(b, m->policy[j].name, m->policy[j].type);
        }
        blobmsg_close_table(b, tbl);
    }
    blob_nest_end(b, sig);
}

struct ubus_object *find_object(struct ubus_context *ctx, uint32_t id)
{
    struct ubus_object *obj;
    // A linear scan over the linked list of registered objects.
    list_for_each_entry(obj, &ctx->objects.list_head, avl.list)
    {
        if (obj->id == id)
            return obj;
    }
    return nullptr;
}

const struct ubus_method *find_method(const struct ubus_object *obj, const char *name)
{
    for (int i = 0; i < obj->n_methods; i++) {
        const struct ubus_method *m = &obj->methods[i];
        // A method with a NULL name matches any name; the first match in array order wins.
        if (!m->name || !strcmp(m->name, name))
            return m;
    }
    return nullptr;
}

void send_status(struct ubus_context *ctx, struct ubus_request_data *req, int ret)
{
    struct blob_buf *b = tx_buf();
    blob_buf_init(b, 0);
    blob_put_int32(b, UBUS_ATTR_STATUS, ret);
    blob_put_int32(b, UBUS_ATTR_OBJID, req->object);
    // The status goes back to the caller's seq and peer. An fd the handler put in req->fd goes
    // with it and is closed here, because send_msg leaves ownership with its caller.
    send_msg(ctx, req->seq, b->head, UBUS_MSG_STATUS, req->peer, req->fd);
    if (req->fd >= 0)
        close(req->fd);
    req->fd = -1;
}

// Finds the handler for a call; returns a status for the caller if none.
int resolve_call(struct ubus_context *ctx, struct blob_attr **tb, struct ubus_object **obj,
                 const struct ubus_method **method)
{
    *obj = tb[UBUS_ATTR_OBJID] ? find_object(ctx, blob_get_u32(tb[UBUS_ATTR_OBJID])) : nullptr;
    // The checks run in this order, which decides the status: an unknown object gives NOT_FOUND
    // even when the method attribute is also missing.
    if (!*obj)
        return UBUS_STATUS_NOT_FOUND;
    if (!tb[UBUS_ATTR_METHOD])
        return UBUS_STATUS_INVALID_ARGUMENT;
    *method = find_method(*obj, blob_get_string(tb[UBUS_ATTR_METHOD]));
    if (!*method)
        return UBUS_STATUS_METHOD_NOT_FOUND;
    if (!(*method)->handler)
        return UBUS_STATUS_NOT_SUPPORTED;
    if (!tb[UBUS_ATTR_DATA])
        return UBUS_STATUS_INVALID_ARGUMENT;
    return UBUS_STATUS_OK;
}

const char *opt_string(struct blob_attr *a)
{
    return a ? blob_get_string(a) : nullptr;
}

} // namespace

void process_invoke(struct ubus_context *ctx, ubus_in_msg *m)
{
    struct blob_attr *tb[UBUS_ATTR_MAX];
    parse_attrs(reinterpret_cast<struct blob_attr *>(m->data), tb);

    struct ubus_request_data req {
    };
    req.object = tb[UBUS_ATTR_OBJID] ? blob_get_u32(tb[UBUS_ATTR_OBJID]) : 0;
    req.peer = m->hdr.peer;
    req.seq = m->hdr.seq;
    req.fd = -1;
    // The received fd moves into req_fd, so free_msg will not close it while the handler runs. A
    // handler keeps it only by setting req.req_fd to -1; otherwise it is closed right after the
    // handler returns.
    req.req_fd = m->fd;
    m->fd = -1;

    struct ubus_object *obj = nullptr;
    const struct ubus_method *method = nullptr;
    int ret = resolve_call(ctx, tb, &obj, &method);
    bool no_reply = tb[UBUS_ATTR_NO_REPLY] && blob_get_u8(tb[UBUS_ATTR_NO_REPLY]);
    if (ret == UBUS_STATUS_OK) {
        req.acl.user = opt_string(tb[UBUS_ATTR_USER]);
        req.acl.group = opt_string(tb[UBUS_ATTR_GROUP]);
        req.acl.object = obj->name;
        // While the handler runs, INVOKEs that arrive during any synchronous call it makes are
        // queued rather than run nested.
        ctx->stack_depth++;
        ret = method->handler(ctx, obj, &req, blob_get_string(tb[UBUS_ATTR_METHOD]),
                              tb[UBUS_ATTR_DATA]);
        ctx->stack_depth--;
    }
    if (req.req_fd >= 0)
        close(req.req_fd);
    // A deferred request is answered later through ubus_complete_deferred_request. With no_reply
    // set, no status is sent, and only an fd the handler attached is closed.
    if (!req.deferred && !no_reply)
        send_status(ctx, &req, ret);
    else if (req.fd >= 0 && !req.deferred)
        close(req.fd);
    free_msg(m);
}

} // namespace ubus_internal

using namespace ubus_internal;

extern "C" {

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj)
{
    struct blob_buf *b = tx_buf();
    blob_buf_init(b, 0);
    // An object without a name or type is sent with no path. A known type id is sent in place of
    // the full signature.
    if (obj->name && obj->type) {
        blob_put_string(b, UBUS_ATTR_OBJPATH, obj->name);
        if (obj->type->id)
            blob_put_int32(b, UBUS_ATTR_OBJTYPE, obj->type->id);
        else
            put_signature(b, obj->type);
    }
    struct ubus_request req;
    int ret = start_request(ctx, &req, b->head, UBUS_MSG_ADD_OBJECT, 0, -1);
    // Any send failure other than a lost connection is reported as INVALID_ARGUMENT.
    if (ret)
        return ret == UBUS_STATUS_CONNECTION_FAILED ? ret : UBUS_STATUS_INVALID_ARGUMENT;
    AddResult res = {0, 0};
    req.raw_data_cb = add_object_cb;
    req.priv = &res;
    // A timeout of 0 waits with no deadline.
    ret = ubus_complete_request(ctx, &req, 0);
    if (ret)
        return ret;
    // A successful status without an object id gives NO_DATA, and the object stays unlinked.
    if (!res.id)
        return UBUS_STATUS_NO_DATA;
    obj->id = res.id;
    if (res.type_id && obj->type)
        obj->type->id = res.type_id;
    // The object is linked only after success, so refresh_objects re-adds only objects that were
    // registered.
    list_add_tail(&obj->avl.list, &ctx->objects.list_head);
    ctx->objects.count++;
    return UBUS_STATUS_OK;
}

int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj)
{
    struct blob_buf *b = tx_buf();
    blob_buf_init(b, 0);
    blob_put_int32(b, UBUS_ATTR_OBJID, obj->id);
    struct ubus_request req;
    int ret = start_request(ctx, &req, b->head, UBUS_MSG_REMOVE_OBJECT, 0, -1);
    if (ret)
        return ret == UBUS_STATUS_CONNECTION_FAILED ? ret : UBUS_STATUS_INVALID_ARGUMENT;
    req.raw_data_cb = remove_object_cb;
    req.priv = obj;
    ret = ubus_complete_request(ctx, &req, 0);
    if (ret)
        return ret;
    // list_del_init leaves the node pointing at itself, so unlinking it again later is harmless.
    list_del_init(&obj->avl.list);
    ctx->objects.count--;
    obj->id = 0;
    return UBUS_STATUS_OK;
}

int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg)
{
    struct blob_buf *b = tx_buf();
    blob_buf_init(b, 0);
    blob_put_int32(b, UBUS_ATTR_OBJID, req->object);
    // A NULL msg sends an empty DATA attribute.
    blob_put(b, UBUS_ATTR_DATA, msg ? blob_data(msg) : nullptr, msg ? blob_len(msg) : 0);
    // Any send failure is reported as NO_DATA.
    if (send_msg(ctx, req->seq, b->head, UBUS_MSG_DATA, req->peer, -1))
        return UBUS_STATUS_NO_DATA;
    return UBUS_STATUS_OK;
}

void ubus_complete_deferred_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                    int ret)
{
    // The status is sent first, and then the fd that came with the request is closed.
    send_status(ctx, req, ret);
    if (req->req_fd >= 0)
        close(req->req_fd);
    req->req_fd = -1;
}

} // extern "C"
