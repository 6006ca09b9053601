// libubus requests: sending, matching DATA/STATUS replies, synchronous waits,
// and the invoke and lookup calls built on them.
#include "libubus_internal.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace ubus_internal
{
namespace
{

const struct blob_attr_info *attr_policy()
{
    // Built once, on first use. parse_attrs uses these types to reject attributes of the wrong
    // kind.
    static const auto policy = [] {
        std::array<struct blob_attr_info, UBUS_ATTR_MAX> p{};
        p[UBUS_ATTR_STATUS].type = BLOB_ATTR_INT32;
        p[UBUS_ATTR_OBJID].type = BLOB_ATTR_INT32;
        p[UBUS_ATTR_OBJTYPE].type = BLOB_ATTR_INT32;
        p[UBUS_ATTR_OBJPATH].type = BLOB_ATTR_STRING;
        p[UBUS_ATTR_METHOD].type = BLOB_ATTR_STRING;
        p[UBUS_ATTR_USER].type = BLOB_ATTR_STRING;
        p[UBUS_ATTR_GROUP].type = BLOB_ATTR_STRING;
        p[UBUS_ATTR_ACTIVE].type = BLOB_ATTR_INT8;
        p[UBUS_ATTR_NO_REPLY].type = BLOB_ATTR_INT8;
        p[UBUS_ATTR_SUBSCRIBERS].type = BLOB_ATTR_NESTED;
        return p;
    }();
    return policy.data();
}

struct ubus_request *find_request(struct ubus_context *ctx, uint16_t seq, uint32_t peer)
{
    struct ubus_request *req;
    list_for_each_entry(req, &ctx->requests, list)
    {
        // Both seq and peer must match, so the same seq coming from a different peer finds
        // nothing.
        if (req->seq == seq && req->peer == peer)
            return req;
    }
    return nullptr;
}

void finish_request(struct ubus_request *req, int status)
{
    // Unlinking first makes the request unfindable. For a blocked request, the callback is left to
    // ubus_complete_request so that it runs only once.
    list_del_init(&req->list);
    req->status_code = status;
    req->status_msg = true;
    if (!req->blocked && req->complete_cb)
        req->complete_cb(req, status);
}

int64_t now_ms()
{
    struct timespec ts;
    // A monotonic clock, so changing the wall clock does not move deadlines.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until req has its STATUS, the deadline passes (deadline < 0: none)
// or the connection goes away.
void wait_for_status(struct ubus_context *ctx, struct ubus_request *req, int64_t deadline)
{
    while (!req->status_msg && ctx->sock.fd >= 0) {
        int wait = -1;
        if (deadline >= 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0)
                return;
            // poll takes an int, so longer waits are clamped; 3000000000 ms left becomes
            // 2147483647.
            wait = left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
        }
        struct pollfd p = {ctx->sock.fd, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) {
            // Any poll error other than EINTR is treated as a lost connection.
            connection_failed(ctx);
            return;
        }
        if (r > 0)
            read_pending_frames(ctx, req);
    }
}

struct LookupState {
    ubus_lookup_handler_t cb;
    void *priv;
};

void lookup_data_cb(struct ubus_request *req, int, struct blob_attr *root)
{
    struct blob_attr *tb[UBUS_ATTR_MAX];
    parse_attrs(root, tb);
    // An entry missing its id, path or type is skipped; the signature may be NULL.
    if (!tb[UBUS_ATTR_OBJID] || !tb[UBUS_ATTR_OBJPATH] || !tb[UBUS_ATTR_OBJTYPE])
        return;
    struct ubus_object_data obj {
    };
    obj.id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
    obj.type_id = blob_get_u32(tb[UBUS_ATTR_OBJTYPE]);
    obj.path = blob_get_string(tb[UBUS_ATTR_OBJPATH]);
    obj.signature = tb[UBUS_ATTR_SIGNATURE];
    auto *st = static_cast<LookupState *>(req->priv);
    // path and signature point into the received frame, so they are valid only during this
    // callback.
    st->cb(req->ctx, &obj, st->priv);
}

void lookup_id_cb(struct ubus_request *req, int, struct blob_attr *root)
{
    struct blob_attr *tb[UBUS_ATTR_MAX];
    parse_attrs(root, tb);
    if (tb[UBUS_ATTR_OBJID])
        *static_cast<uint32_t *>(req->priv) = blob_get_u32(tb[UBUS_ATTR_OBJID]);
}

int start_lookup(struct ubus_context *ctx, struct ubus_request *req, const char *path)
{
    struct blob_buf *b = tx_buf();
    blob_buf_init(b, 0);
    // A NULL path sends the lookup with no OBJPATH attribute.
    if (path)
        blob_put_string(b, UBUS_ATTR_OBJPATH, path);
    int ret = start_request(ctx, req, b->head, UBUS_MSG_LOOKUP, 0, -1);
    return ret == UBUS_STATUS_OK || ret == UBUS_STATUS_CONNECTION_FAILED
               ? ret
               : UBUS_STATUS_INVALID_ARGUMENT;
}

} // namespace

void parse_attrs(struct blob_attr *root, struct blob_attr **tb)
{
    // tb is cleared first, so absent or rejected attributes stay NULL.
    memset(tb, 0, sizeof(*tb) * UBUS_ATTR_MAX);
    blob_parse_untrusted(root, blob_raw_len(root), tb, attr_policy(), UBUS_ATTR_MAX);
}

int start_request(struct ubus_context *ctx, struct ubus_request *req, struct blob_attr *msg,
                  int type, uint32_t peer, int fd)
{
    *req = {};
    INIT_LIST_HEAD(&req->list);
    INIT_LIST_HEAD(&req->pending);
    req->ctx = ctx;
    req->peer = peer;
    req->fd = -1;
    req->seq = ++ctx->request_seq;
    int ret = send_msg(ctx, req->seq, msg, type, peer, fd);
    // The fd is closed here even when the send fails, so passing one always gives it up.
    if (fd >= 0)
        close(fd);
    return ret;
}

void flush_requests(struct ubus_context *ctx)
{
    while (!list_empty(&ctx->requests)) {
        auto *req = list_first_entry(&ctx->requests, struct ubus_request, list);
        // Blocked waiters get CONNECTION_FAILED and async requests get TIMEOUT. finish_request
        // unlinks each request, so the loop ends.
        finish_request(req, req->blocked ? UBUS_STATUS_CONNECTION_FAILED : UBUS_STATUS_TIMEOUT);
    }
}

void process_reply(struct ubus_context *ctx, ubus_in_msg *m)
{
    struct ubus_request *req = find_request(ctx, m->hdr.seq, m->hdr.peer);
    auto *root = reinterpret_cast<struct blob_attr *>(m->data);
    // A reply for an unknown or cancelled request is dropped together with its fd.
    if (!req || req->cancelled) {
        free_msg(m);
        return;
    }
    struct blob_attr *tb[UBUS_ATTR_MAX];
    parse_attrs(root, tb);
    if (m->hdr.type == UBUS_MSG_DATA) {
        if (req->raw_data_cb)
            req->raw_data_cb(req, UBUS_MSG_DATA, root);
        // data_cb gets only the DATA attribute, while raw_data_cb gets the whole root.
        if (req->data_cb && tb[UBUS_ATTR_DATA])
            req->data_cb(req, UBUS_MSG_DATA, tb[UBUS_ATTR_DATA]);
        free_msg(m);
        return;
    }
    // A STATUS without a status attribute counts as INVALID_ARGUMENT.
    int status = tb[UBUS_ATTR_STATUS] ? static_cast<int>(blob_get_u32(tb[UBUS_ATTR_STATUS]))
                                      : UBUS_STATUS_INVALID_ARGUMENT;
    // fd_cb takes ownership of the fd; otherwise free_msg closes it.
    if (m->fd >= 0 && req->fd_cb) {
        int fd = m->fd;
        m->fd = -1;
        req->fd_cb(req, fd);
    }
    free_msg(m);
    finish_request(req, status);
}

} // namespace ubus_internal

using namespace ubus_internal;

extern "C" {

int ubus_complete_request(struct ubus_context *ctx, struct ubus_request *req, int timeout)
{
    // The request is linked unless it is already finished or already linked by
    // ubus_complete_request_async.
    if (!req->status_msg && list_empty(&req->list))
        list_add(&req->list, &ctx->requests);
    req->blocked = true;
    ctx->stack_depth++;
    // A timeout of 0 or less means no deadline.
    wait_for_status(ctx, req, timeout > 0 ? now_ms() + timeout : -1);
    ctx->stack_depth--;
    req->blocked = false;
    if (!req->status_msg) {
        // On a timeout or a lost connection, the request is unlinked so a late reply finds
        // nothing.
        list_del_init(&req->list);
        req->status_msg = true;
        req->status_code = ctx->sock.fd < 0 ? UBUS_STATUS_CONNECTION_FAILED : UBUS_STATUS_TIMEOUT;
    }
    int status = req->status_code;
    // For a blocked request, complete_cb runs only here, because finish_request skipped it.
    if (req->complete_cb)
        req->complete_cb(req, status);
    // Invokes queued during the wait are run or scheduled now.
    schedule_pending(ctx);
    return status;
}

void ubus_complete_request_async(struct ubus_context *ctx, struct ubus_request *req)
{
    if (req->status_msg || !list_empty(&req->list))
        return;
    list_add(&req->list, &ctx->requests);
}

void ubus_abort_request(struct ubus_context *, struct ubus_request *req)
{
    list_del_init(&req->list);
    // The request is unlinked, so later replies for it are not matched.
    req->cancelled = true;
}

int ubus_invoke_async_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                         struct blob_attr *msg, struct ubus_request *req, int fd)
{
    struct blob_buf *b = tx_buf();
    blob_buf_init(b, 0);
    blob_put_int32(b, UBUS_ATTR_OBJID, obj);
    blob_put_string(b, UBUS_ATTR_METHOD, method);
    blob_put(b, UBUS_ATTR_DATA, msg ? blob_data(msg) : nullptr, msg ? blob_len(msg) : 0);
    // The object id doubles as the header's peer. Any fd passed is closed by start_request.
    return start_request(ctx, req, b->head, UBUS_MSG_INVOKE, obj, fd);
}

int ubus_invoke_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                   struct blob_attr *msg, ubus_data_handler_t cb, void *priv, int timeout, int fd)
{
    // req lives on the stack; every path in ubus_complete_request leaves it unlinked before
    // returning.
    struct ubus_request req;
    int ret = ubus_invoke_async_fd(ctx, obj, method, msg, &req, fd);
    if (ret)
        return ret;
    req.data_cb = cb;
    req.priv = priv;
    return ubus_complete_request(ctx, &req, timeout);
}

int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv)
{
    struct ubus_request req;
    int ret = start_lookup(ctx, &req, path);
    if (ret)
        return ret;
    // st is on the stack, which holds because the wait below is synchronous.
    LookupState st = {cb, priv};
    req.raw_data_cb = lookup_data_cb;
    req.priv = &st;
    return ubus_complete_request(ctx, &req, 0);
}

int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id)
{
    struct ubus_request req;
    int ret = start_lookup(ctx, &req, path);
    if (ret)
        return ret;
    req.raw_data_cb = lookup_id_cb;
    req.priv = id;
    return ubus_complete_request(ctx, &req, 0);
}

} // extern "C"
