// The client library's frame decoding: the input is the byte stream that a
// broker sends after the client is set up. Every input gets a new
// connection to a stand-in broker in this process, which answers the HELLO
// and the registration of wirepost's object (wirepost-obj, id 0x1000); the
// client then starts a call to object 0x2000 (sequence number 2) whose
// replies are printed as JSON. The input follows and the stand-in closes
// its sending side, so the client reads every frame, runs wirepost_method
// for the calls it holds, completes or fails the open call, and sees the
// end of the connection.
//
// The stand-in answers inside connect(): this target links with
// -Wl,--wrap=connect, so the single-threaded harness can accept the
// connection before libubus waits for the HELLO.
#include "fuzz_support.h"

#include <cstdio>

#include "daemonkit/platform.h"
#include "forward_method.h"
#include "tcp_link.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

constexpr uint32_t kClientId = 0x77;
constexpr uint32_t kObjectId = 0x1000;
constexpr uint32_t kTypeId = 0x3000;
constexpr uint32_t kCalleeId = 0x2000;

std::string *socket_path;
TcpLink *tcp_link;
ForwardObject *forward;
int listen_fd = -1;
int broker_fd = -1; // the stand-in's end of the current connection

void put_frame(int fd, uint8_t type, uint16_t seq, uint32_t peer, blob_attr *root)
{
    ubus_msghdr hdr{};
    hdr.version = 0;
    hdr.type = type;
    hdr.seq = htons(seq);
    hdr.peer = htonl(peer);
    if (write(fd, &hdr, sizeof hdr) != sizeof hdr ||
        write(fd, root, blob_raw_len(root)) != static_cast<ssize_t>(blob_raw_len(root)))
        abort();
}

// HELLO, then the DATA and STATUS that complete the registration (seq 1).
void greet(int fd)
{
    blob_buf b{};
    blob_buf_init(&b, 0);
    put_frame(fd, UBUS_MSG_HELLO, 0, kClientId, b.head);
    blob_buf_init(&b, 0);
    blob_put_int32(&b, UBUS_ATTR_OBJID, kObjectId);
    blob_put_int32(&b, UBUS_ATTR_OBJTYPE, kTypeId);
    put_frame(fd, UBUS_MSG_DATA, 1, 0, b.head);
    blob_buf_init(&b, 0);
    blob_put_int32(&b, UBUS_ATTR_STATUS, 0);
    put_frame(fd, UBUS_MSG_STATUS, 1, 0, b.head);
    blob_buf_free(&b);
}

void print_reply(ubus_request *, int, blob_attr *msg)
{
    char *json = blobmsg_format_json(msg, true);
    if (json)
        puts(json);
    free(json);
}

void ignore_loss(ubus_context *) {}

} // namespace

extern "C" int __real_connect(int fd, const sockaddr *addr, socklen_t len);

extern "C" int __wrap_connect(int fd, const sockaddr *addr, socklen_t len)
{
    const int r = __real_connect(fd, addr, len);
    const auto *sun = reinterpret_cast<const sockaddr_un *>(addr);
    if (r == 0 && addr->sa_family == AF_UNIX && socket_path && *socket_path == sun->sun_path) {
        broker_fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (broker_fd < 0)
            abort();
        greet(broker_fd);
    }
    return r;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silence_stdout();
    signal(SIGPIPE, SIG_IGN);
    socket_path = new std::string(fuzz::scratch_dir() + "/ubus.sock");
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    strcpy(sun.sun_path, socket_path->c_str());
    listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr *>(&sun), sizeof sun) != 0 ||
        listen(listen_fd, 4) != 0)
        abort();
    // wirepost_method writes what it forwards to the link's socket: one end
    // of a pair whose other end is never read (the write limit drops what
    // does not fit).
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        abort();
    tcp_link = new TcpLink(nullptr, 0);
    tcp_link->adopt_connected(pair[0]);
    forward = new ForwardObject(*tcp_link);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Small enough that the replies the client writes back (never read by
    // the stand-in) fit into the socket buffer.
    if (size > 16384)
        return 0;
    ubus_context *ctx = ubus_connect(socket_path->c_str());
    if (!ctx)
        abort();
    ctx->connection_lost = ignore_loss;
    if (ubus_add_object(ctx, &forward->slot.handle) != 0 || forward->slot.handle.id != kObjectId)
        abort();

    blob_buf args{};
    blob_buf_init(&args, 0);
    blobmsg_add_string(&args, "msg", "ping");
    ubus_request call{};
    if (ubus_invoke_async(ctx, kCalleeId, "method", args.head, &call) != 0)
        abort();
    call.data_cb = print_reply;
    ubus_complete_request_async(ctx, &call);
    blob_buf_free(&args);

    // The stream, then its end.
    for (size_t off = 0; off < size;) {
        const ssize_t n = write(broker_fd, data + off, size - off);
        if (n <= 0)
            abort();
        off += static_cast<size_t>(n);
    }
    shutdown(broker_fd, SHUT_WR);
    while (ctx->sock.fd >= 0)
        ctx->sock.cb(&ctx->sock, ULOOP_READ);

    ubus_free(ctx);
    close(broker_fd);
    broker_fd = -1;
    forward->slot.handle.id = 0;
    if (forward->slot.handle.type)
        forward->slot.handle.type->id = 0;
    return 0;
}
