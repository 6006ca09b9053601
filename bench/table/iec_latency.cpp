// IEC publish -> final spool file visible: publishes one message at a time
// and times it until a new file whose name does not begin with a dot appears
// in the spool folder (inotify), then removes the file and waits out the
// writer's 100 ms pause before the next message.
//
//   iec_latency ENDPOINT SPOOL_DIR COUNT
#include "bench_stats.h"

#include <zmq.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr char kPayload[] = "{\"asdu\":{\"TypeId\":\"M_SP_NA_1\",\"COT\":\"SPONTANEOUS\"},"
                            "\"ioas\":[{\"Address\":100,\"Value\":1}]}";

void publish(void *pub)
{
    zmq_send(pub, "iec/data", 8, ZMQ_SNDMORE);
    zmq_send(pub, kPayload, sizeof kPayload - 1, 0);
}

// Waits up to timeout_ms for a visible new file; removes it. True if one came.
bool wait_file(int in, const std::string &dir, int timeout_ms)
{
    alignas(inotify_event) char buf[4096];
    const int64_t deadline = now_us() + timeout_ms * 1000LL;
    while (now_us() < deadline) {
        pollfd p{in, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>((deadline - now_us()) / 1000) + 1) <= 0)
            continue;
        const ssize_t len = read(in, buf, sizeof buf);
        for (ssize_t off = 0; off < len;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
            off += sizeof(inotify_event) + ev->len;
            if (ev->len && ev->name[0] != '.') {
                unlink((dir + "/" + ev->name).c_str());
                return true;
            }
        }
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: iec_latency ENDPOINT SPOOL_DIR COUNT\n");
        return 1;
    }
    const std::string dir = argv[2];
    const int count = atoi(argv[3]);
    void *ctx = zmq_ctx_new();
    void *pub = zmq_socket(ctx, ZMQ_PUB);
    if (zmq_bind(pub, argv[1]) != 0)
        return 1;
    const int in = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    // Until the subscriber has joined, messages are dropped: repeat the first.
    bool joined = false;
    for (int i = 0; i < 200 && !joined; ++i) {
        publish(pub);
        joined = wait_file(in, dir, 50);
    }
    if (!joined) {
        fprintf(stderr, "iec_latency: no file appeared\n");
        return 1;
    }
    usleep(300000);
    while (wait_file(in, dir, 10)) {
    }
    std::vector<int64_t> samples;
    const int64_t start = now_us();
    for (int i = 0; i < count; ++i) {
        const int64_t t0 = now_us();
        publish(pub);
        if (!wait_file(in, dir, 5000)) {
            fprintf(stderr, "iec_latency: message %d gave no file\n", i);
            return 1;
        }
        samples.push_back(now_us() - t0);
        usleep(150000); // the writer's pause after the file, and some slack
    }
    print_summary("iec", samples, (now_us() - start) / 1e6);
    zmq_close(pub);
    zmq_ctx_term(ctx);
    return 0;
}
