// libubus connection management: connect, HELLO, reconnect, shutdown, and
// the status texts.
#include "libubus_internal.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{

// Each poll in read_exact waits at most this long for more HELLO bytes, so a peer that never sends
// one makes the connect fail instead of blocking for good.
constexpr int kHelloTimeoutMs = 5000;

// The array is indexed by status code, so its order must follow the status enum; the static_assert
// below catches a wrong count but not a wrong order.
constexpr std::array<const char *, __UBUS_STATUS_LAST> kStatusText = {
    "Success",
    "Invalid command",
    "Invalid argument",
    "Method not found",
    "Not found",
    "No response",
    "Permission denied",
    "Request timed out",
    "Operation not supported",
    "Unknown error",
    "Connection failed",
    "Out of memory",
    "Parsing message data failed",
    "System error",
};
static_assert(kStatusText.size() == __UBUS_STATUS_LAST);

// Returns a connected stream fd or -1. A path of sizeof(sun_path) bytes or more is refused,
// because strcpy also needs room for the terminator.
int open_socket(const char *path)
{
    struct sockaddr_un sun {
    };
    sun.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(sun.sun_path))
        return -1;
    strcpy(sun.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof(sun)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Keeps reading until len bytes have arrived. A poll timeout, EOF (read returns 0) or any error
// other than EINTR returns false; EINTR from poll or read just retries.
bool read_exact(int fd, void *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, kHelloTimeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t n = read(fd, static_cast<char *>(buf) + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Reads the HELLO frame; returns the client id ubusd gave us.
bool read_hello(int fd, uint32_t *id)
{
    // The fixed header and the root attribute header are read first, so the root's length is known
    // before the body is read.
    alignas(4) unsigned char head[sizeof(struct ubus_msghdr) + sizeof(struct blob_attr)];
    if (!read_exact(fd, head, sizeof(head)))
        return false;
    struct ubus_msghdr hdr;
    memcpy(&hdr, head, sizeof(hdr));
    auto *root = reinterpret_cast<struct blob_attr *>(head + sizeof(hdr));
    size_t raw = blob_raw_len(root);
    // Only a version-0 HELLO passes. The root must be at least its own header, and its padded size
    // may not exceed UBUS_MAX_MSGLEN, which also bounds the vector below.
    if (hdr.version != 0 || hdr.type != UBUS_MSG_HELLO || raw < sizeof(struct blob_attr) ||
        blob_pad_len(root) > UBUS_MAX_MSGLEN)
        return false;
    // The body is read only to drain it from the stream and is then dropped; the id comes from the
    // header's peer field, in network order.
    std::vector<unsigned char> rest(raw - sizeof(struct blob_attr));
    if (!rest.empty() && !read_exact(fd, rest.data(), rest.size()))
        return false;
    *id = ntohl(hdr.peer);
    return true;
}

// Registers the objects of the old connection again; ubusd gives new ids.
void refresh_objects(struct ubus_context *ctx)
{
    // Objects are unlinked and collected first, because ubus_add_object links each one back onto
    // this same list and adding while iterating would revisit them.
    std::vector<struct ubus_object *> objs;
    struct ubus_object *obj, *tmp;
    list_for_each_entry_safe(obj, tmp, &ctx->objects.list_head, avl.list)
    {
        // A zero type id makes ubus_add_object send the full signature instead of a type id.
        if (obj->type)
            obj->type->id = 0;
        list_del_init(&obj->avl.list);
        objs.push_back(obj);
    }
    // The count restarts at zero because each successful ubus_add_object adds one; an object whose
    // re-add fails stays unlinked.
    ctx->objects.count = 0;
    for (struct ubus_object *o : objs)
        ubus_add_object(ctx, o);
}

void default_connection_lost(struct ubus_context *)
{
    // The loop that drives this context has nothing left to do.
    uloop_end();
}

void auto_reconnect_cb(struct uloop_timeout *t);

// Replaces the default handler once an auto connection is up: rather than ending the loop, it
// retries after 1000 ms on the connection's timer.
void auto_connection_lost(struct ubus_context *ctx)
{
    auto *conn = container_of(ctx, struct ubus_auto_conn, ctx);
    conn->timer.cb = auto_reconnect_cb;
    uloop_timeout_set(&conn->timer, 1000);
}

// On failure it rearms itself for another second. ubus_reconnect never registers the fd with
// uloop, so that is done here on success.
void auto_reconnect_cb(struct uloop_timeout *t)
{
    auto *conn = container_of(t, struct ubus_auto_conn, timer);
    if (ubus_reconnect(&conn->ctx, conn->path) != UBUS_STATUS_OK) {
        uloop_timeout_set(t, 1000);
        return;
    }
    ubus_add_uloop(&conn->ctx);
}

// ubus_connect_ctx zeroes ctx on every attempt, so connection_lost is set only after success.
// conn->cb runs only on this first connect, not after a reconnect.
void auto_connect_cb(struct uloop_timeout *t)
{
    auto *conn = container_of(t, struct ubus_auto_conn, timer);
    if (ubus_connect_ctx(&conn->ctx, conn->path)) {
        uloop_timeout_set(t, 1000);
        return;
    }
    conn->ctx.connection_lost = auto_connection_lost;
    if (conn->cb)
        conn->cb(&conn->ctx);
    ubus_add_uloop(&conn->ctx);
}

void socket_cb(struct uloop_fd *u, unsigned int)
{
    // uloop polls level-triggered: one frame per call, and it calls again
    // while more is waiting. After a hang-up it will not, so take it all.
    bool hung_up = u->eof || u->error || !u->registered;
    // A limit of 1 handles one frame per event; -1 reads until the socket is empty or closed, so a
    // hang-up ends in connection_failed.
    ubus_internal::read_pending_frames(container_of(u, struct ubus_context, sock), nullptr,
                                       hung_up ? -1 : 1);
}

} // namespace

extern "C" {

const char *ubus_strerror(int error)
{
    // The buffer is per thread, so another thread cannot overwrite it; the text stays valid until
    // this thread passes another unknown code.
    thread_local char buf[32];
    if (error >= 0 && error < __UBUS_STATUS_LAST)
        return kStatusText[static_cast<size_t>(error)];
    // For example, -5 yields "Unknown error: -5".
    snprintf(buf, sizeof(buf), "Unknown error: %d", error);
    return buf;
}

int ubus_reconnect(struct ubus_context *ctx, const char *path)
{
    // The old socket is dropped first, so a failed reconnect leaves ctx with fd -1.
    if (ctx->sock.fd >= 0) {
        uloop_fd_delete(&ctx->sock);
        close(ctx->sock.fd);
        ctx->sock.fd = -1;
    }
    int fd = open_socket(path ? path : UBUS_UNIX_SOCKET);
    if (fd < 0)
        return UBUS_STATUS_CONNECTION_FAILED;
    uint32_t id = 0;
    if (!read_hello(fd, &id)) {
        close(fd);
        // A missing or malformed HELLO reports UNKNOWN_ERROR, not CONNECTION_FAILED.
        return UBUS_STATUS_UNKNOWN_ERROR;
    }
    // O_NONBLOCK is set only after the HELLO. The socket reader relies on EAGAIN to tell that
    // nothing is waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    ctx->sock.fd = fd;
    // Clears the hang-up flags of the previous socket, so socket_cb does not treat the new one as
    // hung up.
    ctx->sock.eof = false;
    ctx->sock.error = false;
    ctx->local_id = id;
    // This comes after fd and local_id are set, because ubus_add_object sends over ctx->sock.fd.
    refresh_objects(ctx);
    return UBUS_STATUS_OK;
}

int ubus_connect_ctx(struct ubus_context *ctx, const char *path)
{
    uloop_init();
    // After zeroing, the fd is set to -1 below so that ubus_reconnect does not close fd 0.
    memset(ctx, 0, sizeof(*ctx));
    INIT_LIST_HEAD(&ctx->requests);
    INIT_LIST_HEAD(&ctx->pending);
    INIT_LIST_HEAD(&ctx->objects.list_head);
    ctx->sock.fd = -1;
    ctx->sock.cb = socket_cb;
    ctx->connection_lost = default_connection_lost;
    // The specific status is collapsed into 0 or -1.
    return ubus_reconnect(ctx, path) == UBUS_STATUS_OK ? 0 : -1;
}

struct ubus_context *ubus_connect(const char *path)
{
    auto *ctx = static_cast<struct ubus_context *>(calloc(1, sizeof(struct ubus_context)));
    if (!ctx)
        return nullptr;
    // After a failure ubus_reconnect has already closed the fd, so freeing the struct is enough.
    if (ubus_connect_ctx(ctx, path)) {
        free(ctx);
        return nullptr;
    }
    return ctx;
}

void ubus_auto_connect(struct ubus_auto_conn *conn)
{
    // The callback is set before the immediate attempt so that a failed attempt can rearm the same
    // timer.
    conn->timer.cb = auto_connect_cb;
    auto_connect_cb(&conn->timer);
}

void ubus_shutdown(struct ubus_context *ctx)
{
    if (ctx->sock.fd >= 0) {
        uloop_fd_delete(&ctx->sock);
        close(ctx->sock.fd);
        ctx->sock.fd = -1;
    }
    // Cancelling the timer keeps pending_timer_cb from running later on this ctx; queued INVOKE
    // frames are freed along with their fds.
    uloop_timeout_cancel(&ctx->pending_timer);
    while (!list_empty(&ctx->pending)) {
        auto *m = list_first_entry(&ctx->pending, ubus_in_msg, list);
        list_del(&m->list);
        ubus_internal::free_msg(m);
    }
    free(ctx->msgbuf.data);
    // Resetting the pointer makes a second shutdown's free a no-op.
    ctx->msgbuf.data = nullptr;
}

void ubus_free(struct ubus_context *ctx)
{
    // A null ctx is accepted and ignored.
    if (!ctx)
        return;
    ubus_shutdown(ctx);
    free(ctx);
}

} // extern "C"
