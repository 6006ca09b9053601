// libubus socket I/O: framing, fd passing, the socket handler and the queue
// of calls that arrive while a synchronous wait is in progress.
#include "libubus_internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ubus_internal
{
namespace
{

// The number of bytes read before a frame's length is known: the message header plus the root
// attribute header, whose length field gives the rest.
constexpr size_t kFrameHead = sizeof(struct ubus_msghdr) + sizeof(struct blob_attr);

// Owns a thread's builder: the thread_local in tx_buf destroys it at thread exit. Copying is
// deleted so the buffer cannot be freed twice.
struct TxBuf {
    struct blob_buf b {
    };
    TxBuf() = default;
    TxBuf(const TxBuf &) = delete;
    TxBuf &operator=(const TxBuf &) = delete;
    ~TxBuf() { blob_buf_free(&b); }
};

// Waits with no timeout. It returns false when poll fails with anything but EINTR, or when only
// other events such as POLLHUP come back.
bool wait_fd(int fd, short events)
{
    struct pollfd p = {fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, -1);
        if (r > 0)
            return (p.revents & events) != 0;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// Sends iov completely; the fd rides on the first sendmsg only. Returns 0
// or the errno of the failure.
int write_all(int sock, struct iovec *iov, int iovcnt, int fd)
{
    // The control buffer has room for exactly one fd.
    char ctl[CMSG_SPACE(sizeof(int))];
    while (iovcnt > 0) {
        struct msghdr mh {
        };
        mh.msg_iov = iov;
        mh.msg_iovlen = iovcnt;
        // The control message is attached only while fd is still set. fd becomes -1 after the
        // first successful sendmsg, so a partial write never passes it twice.
        if (fd >= 0) {
            memset(ctl, 0, sizeof(ctl));
            mh.msg_control = ctl;
            mh.msg_controllen = sizeof(ctl);
            struct cmsghdr *c = CMSG_FIRSTHDR(&mh);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(c), &fd, sizeof(int));
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
        ssize_t n = sendmsg(sock, &mh, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            if (err == EAGAIN && wait_fd(sock, POLLOUT))
                continue;
            // If the socket is full and the wait for POLLOUT fails, EAGAIN is reported as EPIPE,
            // which send_msg treats as a lost connection.
            return err == EAGAIN ? EPIPE : err;
        }
        fd = -1;
        // Skips the iovecs that were fully sent. With lengths 12 and 40 and n = 20, the first is
        // skipped, n becomes 8, and the second resumes 8 bytes in with 32 left.
        while (iovcnt > 0 && static_cast<size_t>(n) >= iov->iov_len) {
            n -= static_cast<ssize_t>(iov->iov_len);
            ++iov;
            --iovcnt;
        }
        if (iovcnt > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + n;
            iov->iov_len -= static_cast<size_t>(n);
        }
    }
    return 0;
}

void take_fd(struct msghdr *mh, int *fd)
{
    // Walks every SCM_RIGHTS message. The first fd is kept only if *fd is still -1; every other fd
    // is closed so none leaks.
    for (struct cmsghdr *c = CMSG_FIRSTHDR(mh); c; c = CMSG_NXTHDR(mh, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // The payload length divided by the size of an int gives the number of fds carried.
        size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < n; i++) {
            int got;
            memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (*fd < 0)
                *fd = got;
            else
                close(got); // one fd per message
        }
    }
}

enum class ReadResult { Done, Empty, Closed };

// Reads len bytes; once a frame has started the rest is waited for.
ReadResult read_bytes(int sock, void *buf, size_t len, int *fd, bool started)
{
    size_t got = 0;
    // There is room for four fds per recvmsg; MSG_CMSG_CLOEXEC marks received fds close-on-exec.
    char ctl[CMSG_SPACE(sizeof(int) * 4)];
    while (got < len) {
        struct iovec iov = {static_cast<char *>(buf) + got, len - got};
        struct msghdr mh {
        };
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = ctl;
        mh.msg_controllen = sizeof(ctl);
        ssize_t n = recvmsg(sock, &mh, MSG_CMSG_CLOEXEC);
        if (n > 0) {
            take_fd(&mh, fd);
            got += static_cast<size_t>(n);
            started = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // Before a frame's first byte, EAGAIN means nothing is waiting. Once bytes have
            // arrived the rest is awaited, because a half-read frame cannot be dropped from the
            // stream.
            if (!started)
                return ReadResult::Empty;
            if (wait_fd(sock, POLLIN))
                continue;
        }
        // EOF (n == 0), other errors and a failed wait all end as Closed.
        return ReadResult::Closed;
    }
    return ReadResult::Done;
}

// Reads one frame. *out is NULL when nothing was waiting.
ReadResult read_frame(struct ubus_context *ctx, ubus_in_msg **out)
{
    *out = nullptr;
    alignas(4) unsigned char head[kFrameHead];
    int fd = -1;
    // An fd that arrives with the header is held in the local fd and closed on every failure path
    // below.
    ReadResult r = read_bytes(ctx->sock.fd, head, sizeof(head), &fd, false);
    if (r != ReadResult::Done) {
        if (fd >= 0)
            close(fd);
        return r;
    }
    struct ubus_msghdr hdr;
    memcpy(&hdr, head, sizeof(hdr));
    auto *root = reinterpret_cast<struct blob_attr *>(head + sizeof(hdr));
    size_t raw = blob_raw_len(root);
    // A bad frame leaves the stream unusable: treat it as a lost connection.
    if (hdr.version != 0 || raw < sizeof(struct blob_attr) ||
        blob_pad_len(root) > UBUS_MAX_MSGLEN) {
        if (fd >= 0)
            close(fd);
        return ReadResult::Closed;
    }
    // The padded length is allocated, and the bytes from raw up to it are zeroed below, so parsers
    // never read uninitialised padding.
    auto *m = static_cast<ubus_in_msg *>(malloc(sizeof(ubus_in_msg) + blob_pad_len(root)));
    if (!m) {
        if (fd >= 0)
            close(fd);
        return ReadResult::Closed;
    }
    m->hdr = hdr;
    // seq and peer are converted to host order here, once; find_request and the reply senders
    // compare them in host order.
    m->hdr.seq = ntohs(hdr.seq);
    m->hdr.peer = ntohl(hdr.peer);
    m->fd = fd;
    INIT_LIST_HEAD(&m->list);
    // The root header has already been read, so only the body remains on the socket. A root with
    // no body needs no second read.
    memcpy(m->data, root, sizeof(struct blob_attr));
    memset(m->data + raw, 0, blob_pad_len(root) - raw);
    if (raw > sizeof(struct blob_attr) &&
        read_bytes(ctx->sock.fd, m->data + sizeof(struct blob_attr), raw - sizeof(struct blob_attr),
                   &m->fd, true) != ReadResult::Done) {
        // free_msg also closes any fd gathered so far.
        free_msg(m);
        return ReadResult::Closed;
    }
    *out = m;
    return ReadResult::Done;
}

void dispatch(struct ubus_context *ctx, ubus_in_msg *m)
{
    // STATUS and DATA go to reply matching. An INVOKE that arrives during a synchronous wait
    // (stack_depth > 0) is queued, so its handler never runs nested inside that wait. Other types
    // are dropped together with their fd.
    switch (m->hdr.type) {
    case UBUS_MSG_STATUS:
    case UBUS_MSG_DATA:
        process_reply(ctx, m);
        break;
    case UBUS_MSG_INVOKE:
        if (ctx->stack_depth > 0) {
            list_add_tail(&m->list, &ctx->pending);
            break;
        }
        process_invoke(ctx, m);
        break;
    default:
        free_msg(m);
        break;
    }
}

void pending_timer_cb(struct uloop_timeout *t)
{
    process_pending(container_of(t, struct ubus_context, pending_timer));
}

} // namespace

struct blob_buf *tx_buf()
{
    // One builder per thread, so threads never share one. On a single thread, the next tx_buf
    // user's blob_buf_init reuses it, so b->head must be sent first.
    thread_local TxBuf buf;
    return &buf.b;
}

void free_msg(ubus_in_msg *m)
{
    if (m->fd >= 0)
        close(m->fd);
    free(m);
}

int send_msg(struct ubus_context *ctx, uint16_t seq, struct blob_attr *msg, int type, uint32_t peer,
             int fd)
{
    // The size is checked before the connection, so an oversized message reports INVALID_ARGUMENT
    // even while disconnected.
    if (blob_pad_len(msg) > UBUS_MAX_MSGLEN)
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (ctx->sock.fd < 0)
        return UBUS_STATUS_CONNECTION_FAILED;
    struct ubus_msghdr hdr;
    hdr.version = 0;
    hdr.type = static_cast<uint8_t>(type);
    hdr.seq = htons(seq);
    hdr.peer = htonl(peer);
    // Only the raw length of msg is sent, not its padding.
    struct iovec iov[2] = {{&hdr, sizeof(hdr)}, {msg, blob_raw_len(msg)}};
    switch (write_all(ctx->sock.fd, iov, 2, fd)) {
    case 0:
        break;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
        // ubusd is gone; the reader reports the loss on its next turn.
        return UBUS_STATUS_CONNECTION_FAILED;
    // Any other errno is reported as INVALID_ARGUMENT.
    default:
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    return UBUS_STATUS_OK;
}

void read_pending_frames(struct ubus_context *ctx, const struct ubus_request *req, int max_frames)
{
    // Stops when the socket is gone, when req has its status, or after max_frames frames. -1 never
    // equals n, so -1 means no limit. Queued invokes run before each read whenever no wait is
    // active.
    for (int n = 0; ctx->sock.fd >= 0 && !(req && req->status_msg) && n != max_frames; n++) {
        if (ctx->stack_depth == 0 && !list_empty(&ctx->pending))
            process_pending(ctx);
        ubus_in_msg *m;
        ReadResult r = read_frame(ctx, &m);
        if (r == ReadResult::Empty)
            return;
        // Closed covers EOF, read errors, malformed frames and a failed allocation alike.
        if (r == ReadResult::Closed) {
            connection_failed(ctx);
            return;
        }
        dispatch(ctx, m);
    }
}

void connection_failed(struct ubus_context *ctx)
{
    // Once fd is -1, later calls do nothing, so the reader and a waiter can both report the same
    // loss.
    if (ctx->sock.fd < 0)
        return;
    uloop_fd_delete(&ctx->sock);
    close(ctx->sock.fd);
    ctx->sock.fd = -1;
    ctx->sock.eof = true;
    uloop_timeout_cancel(&ctx->pending_timer);
    while (!list_empty(&ctx->pending)) {
        auto *m = list_first_entry(&ctx->pending, ubus_in_msg, list);
        list_del(&m->list);
        free_msg(m);
    }
    // connection_lost runs last, after the socket, queue and requests have been cleared, so it may
    // reconnect the same ctx.
    flush_requests(ctx);
    if (ctx->connection_lost)
        ctx->connection_lost(ctx);
}

void process_pending(struct ubus_context *ctx)
{
    // stack_depth is checked again on each pass because a handler may start a synchronous call;
    // any frames left stay queued.
    while (ctx->stack_depth == 0 && !list_empty(&ctx->pending)) {
        auto *m = list_first_entry(&ctx->pending, ubus_in_msg, list);
        list_del(&m->list);
        process_invoke(ctx, m);
    }
}

void schedule_pending(struct ubus_context *ctx)
{
    if (ctx->stack_depth > 0 || list_empty(&ctx->pending))
        return;
    ctx->pending_timer.cb = pending_timer_cb;
    // With the fd in uloop, a 1 ms timer lets the current call stack unwind before queued invokes
    // run. Without uloop nothing would fire the timer, so they run now.
    if (ctx->sock.registered)
        uloop_timeout_set(&ctx->pending_timer, 1);
    else
        process_pending(ctx);
}

} // namespace ubus_internal
