// wirepost_method call -> bytes at the TCP server, against a bare ubus round
// trip through the same broker. This program is the TCP server that wirepost
// connects to, the caller of wirepost_method, and (in a child process) the
// owner of a reference object whose method answers at once.
//
//   wirepost_latency SOCKET PORT COUNT
// Prints "listening" once the TCP port is open, then two summary lines.
#include "bench_stats.h"

#include <cstdio>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>
}

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

blob_buf reply_buf;

int echo(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *)
{
    blob_buf_init(&reply_buf, 0);
    blobmsg_add_string(&reply_buf, "reply", "ok");
    return ubus_send_reply(ctx, req, reply_buf.head);
}

const blobmsg_policy no_policy[] = {{"msg", BLOBMSG_TYPE_STRING}};
ubus_method ref_methods[] = {UBUS_METHOD("echo", echo, no_policy)};
ubus_object_type ref_type = UBUS_OBJECT_TYPE("bench_ref_type", ref_methods);
ubus_object ref_object = [] {
    ubus_object o{};
    o.name = "bench_ref";
    o.type = &ref_type;
    o.methods = ref_methods;
    o.n_methods = 1;
    return o;
}();

[[noreturn]] void run_reference(const char *socket)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    uloop_init();
    ubus_context *ctx = ubus_connect(socket);
    if (!ctx || ubus_add_object(ctx, &ref_object) != 0)
        _exit(1);
    ubus_add_uloop(ctx);
    uloop_run();
    _exit(0);
}

int listen_on(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
        exit(1);
    return fd;
}

uint32_t lookup(ubus_context *ctx, const char *path)
{
    uint32_t id = 0;
    for (int i = 0; i < 200; ++i) {
        if (ubus_lookup_id(ctx, path, &id) == 0)
            return id;
        usleep(50000);
    }
    fprintf(stderr, "wirepost_latency: %s not found\n", path);
    exit(1);
}

// Reads from the server's connection until `line` has arrived.
void read_line(int conn, std::string &pending, const std::string &line)
{
    char buf[4096];
    for (;;) {
        const size_t at = pending.find(line);
        if (at != std::string::npos) {
            pending.erase(0, at + line.size());
            return;
        }
        const ssize_t n = read(conn, buf, sizeof buf);
        if (n <= 0) {
            fprintf(stderr, "wirepost_latency: the TCP connection ended\n");
            exit(1);
        }
        pending.append(buf, static_cast<size_t>(n));
    }
}

int call(ubus_context *ctx, uint32_t id, const char *method, const std::string &msg)
{
    static blob_buf args;
    blob_buf_init(&args, 0);
    blobmsg_add_string(&args, "msg", msg.c_str());
    return ubus_invoke(ctx, id, method, args.head, nullptr, nullptr, 5000);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: wirepost_latency SOCKET PORT COUNT\n");
        return 1;
    }
    const char *socket_path = argv[1];
    const int count = atoi(argv[3]);
    signal(SIGPIPE, SIG_IGN);
    const int server = listen_on(atoi(argv[2]));
    printf("listening\n");
    fflush(stdout);
    if (fork() == 0)
        run_reference(socket_path);
    const int conn = accept(server, nullptr, nullptr);
    if (conn < 0)
        return 1;

    ubus_context *ctx = ubus_connect(socket_path);
    if (!ctx)
        return 1;
    const uint32_t wirepost = lookup(ctx, "wirepost-obj");
    const uint32_t reference = lookup(ctx, "bench_ref");
    std::string pending;
    for (int i = 0; i < 50; ++i) { // warm-up
        call(ctx, wirepost, "wirepost_method", "warm" + std::to_string(i));
        read_line(conn, pending, "warm" + std::to_string(i) + "\r\n");
        call(ctx, reference, "echo", "warm");
    }

    // The two kinds of call take turns, so that whatever else the machine
    // does in the meantime weighs on both alike; each figure's rate is that
    // of its own calls' time.
    std::vector<int64_t> forwarded, bare;
    for (int i = 0; i < count; ++i) {
        const std::string msg = "bench-" + std::to_string(i);
        int64_t t0 = now_us();
        if (call(ctx, wirepost, "wirepost_method", msg) != 0)
            return 1;
        read_line(conn, pending, msg + "\r\n");
        forwarded.push_back(now_us() - t0);
        t0 = now_us();
        if (call(ctx, reference, "echo", msg) != 0)
            return 1;
        bare.push_back(now_us() - t0);
    }
    const auto seconds = [](const std::vector<int64_t> &samples) {
        int64_t total = 0;
        for (const int64_t us : samples)
            total += us;
        return static_cast<double>(total) / 1e6;
    };
    print_summary("wirepost", forwarded, seconds(forwarded));
    print_summary("ubus", bare, seconds(bare));
    ubus_free(ctx);
    return 0;
}
