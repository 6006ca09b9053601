// One client calling one object through ubusd: calls per second and round-trip
// latency (median, p99) for a 100-byte and a 10 KiB argument.
//
// Starts the built ubusd on a private socket and a server process that owns
// the object; the caller runs in this process.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_object.h"

extern char **environ;

namespace
{

using Clock = std::chrono::steady_clock;

pid_t start_broker(const std::string &sock)
{
    const char *argv[] = {UBUSD_PATH, "-s", sock.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, UBUSD_PATH, nullptr, nullptr, const_cast<char **>(argv), environ))
        return -1;
    for (int i = 0; i < 500; i++) {
        struct ubus_context *ctx = ubus_connect(sock.c_str());
        if (ctx) {
            ubus_free(ctx);
            return pid;
        }
        usleep(10000);
    }
    return pid;
}

// Child: serves bench_object until SIGTERM.
pid_t start_server(const std::string &sock)
{
    int ready[2];
    if (pipe(ready))
        return -1;
    pid_t pid = fork();
    if (pid != 0) {
        close(ready[1]);
        char c;
        if (read(ready[0], &c, 1) != 1)
            pid = -1;
        close(ready[0]);
        return pid;
    }
    close(ready[0]);
    struct ubus_context *ctx = ubus_connect(sock.c_str());
    if (!ctx || ubus_add_object(ctx, &bench_object))
        _exit(1);
    ubus_add_uloop(ctx);
    if (write(ready[1], "r", 1) != 1)
        _exit(1);
    uloop_run();
    ubus_free(ctx);
    _exit(0);
}

struct Result {
    double calls_per_s;
    double median_us;
    double p99_us;
};

Result measure(struct ubus_context *ctx, uint32_t id, size_t payload, int calls)
{
    struct blob_buf b {
    };
    blob_buf_init(&b, 0);
    // One string field; its attribute headers count towards the payload.
    std::string text(payload - 12, 'x');
    blobmsg_add_string(&b, "d", text.c_str());

    std::vector<double> lat;
    lat.reserve(static_cast<size_t>(calls));
    for (int i = 0; i < calls / 10; i++) // warm-up
        ubus_invoke(ctx, id, "echo", b.head, nullptr, nullptr, 5000);
    auto t0 = Clock::now();
    for (int i = 0; i < calls; i++) {
        auto s = Clock::now();
        if (ubus_invoke(ctx, id, "echo", b.head, nullptr, nullptr, 5000) != 0) {
            fprintf(stderr, "call failed\n");
            break;
        }
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
    }
    double total = std::chrono::duration<double>(Clock::now() - t0).count();
    blob_buf_free(&b);
    std::sort(lat.begin(), lat.end());
    if (lat.empty())
        return {0, 0, 0};
    return {static_cast<double>(lat.size()) / total, lat[lat.size() / 2],
            lat[std::min(lat.size() - 1, lat.size() * 99 / 100)]};
}

double cpu_seconds(int who)
{
    struct rusage ru;
    getrusage(who, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One run with a fresh broker and server. Also reports the CPU time that
// all three processes spent per call, which a busy machine disturbs less
// than the wall-clock figures.
bool run_payload(const std::string &sock, size_t payload, int calls)
{
    double cpu0 = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
    pid_t broker = start_broker(sock);
    pid_t server = broker > 0 ? start_server(sock) : -1;
    struct ubus_context *ctx = server > 0 ? ubus_connect(sock.c_str()) : nullptr;
    uint32_t id = 0;
    bool ok = ctx && ubus_lookup_id(ctx, "bench", &id) == 0;
    Result r{};
    if (ok)
        r = measure(ctx, id, payload, calls);
    if (ctx)
        ubus_free(ctx);
    for (pid_t p : {server, broker}) {
        if (p > 0) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
    }
    double cpu = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) - cpu0;
    if (ok)
        printf("%-10zu %12.0f %12.1f %12.1f %14.1f\n", payload, r.calls_per_s, r.median_us,
               r.p99_us, cpu * 1e6 / (calls + calls / 10));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    int calls = argc > 1 ? atoi(argv[1]) : 20000;
    if (calls < 10)
        calls = 10;
    char tmpl[] = "/tmp/ubus-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string sock = std::string(tmpl) + "/bench.sock";
    printf("%-10s %12s %12s %12s %14s\n", "payload", "calls/s", "median us", "p99 us",
           "cpu us/call");
    int rc = 0;
    for (size_t payload : {size_t{100}, size_t{10240}}) {
        if (!run_payload(sock, payload, calls)) {
            fprintf(stderr, "could not set up ubusd and the bench object\n");
            rc = 1;
            break;
        }
    }
    unlink(sock.c_str());
    rmdir(tmpl);
    return rc;
}
