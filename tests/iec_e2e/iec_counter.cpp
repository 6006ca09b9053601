// A subscriber of iecwatch for the end-to-end tests: counts what arrives by
// the per-station sequence numbers, so that a test can tell whole and in
// order from lost (a test stops it with SIGSTOP to stall it).
//
//     iec_counter ENDPOINT FILE
//
// Subscribes to both topics and rewrites FILE, whenever something changed
// and it has been 100 ms since the last write, with one line:
// "data=N link=N missing=N disorder=N last=N" (messages of each topic, the
// numbers skipped, numbers not above the one before, the last number). Each
// link message is also printed on standard output: "link STATION SEQ up"
// or "link STATION SEQ down REASON". Ends on SIGTERM.
#include "daemonkit/iec_contract.h"
#include "daemonkit/zmq_owners.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace
{

volatile sig_atomic_t stop_asked = 0;

struct Counts {
    long long data = 0, link = 0, missing = 0, disorder = 0, last = 0;
    std::map<std::string, long long> last_of_station;
};

// The text of member `key` ("name": "text" or "name": number) of a flat
// JSON object, without its quotes; empty when absent.
std::string member(const std::string &json, const char *key)
{
    const std::string marker = std::string("\"") + key + "\": ";
    const std::size_t at = json.find(marker);
    if (at == std::string::npos)
        return {};
    std::size_t start = at + marker.size();
    if (json[start] == '"') {
        ++start;
        return json.substr(start, json.find('"', start) - start);
    }
    return json.substr(start, json.find_first_of(",}", start) - start);
}

void count(Counts &counts, const std::string &topic, const std::string &payload)
{
    const std::string station = member(payload, IEC_KEY_STATION);
    const long long seq = std::atoll(member(payload, IEC_KEY_SEQ).c_str());
    // Counted from the first message of each station this subscriber got:
    // what went before its subscription is none of its loss.
    const auto known = counts.last_of_station.find(station);
    long long &last = counts.last_of_station[station];
    if (known == counts.last_of_station.end())
        last = seq - 1;
    if (seq > last + 1)
        counts.missing += seq - last - 1;
    if (seq <= last)
        counts.disorder++;
    last = seq;
    counts.last = seq;
    if (topic == IEC_LINK_TOPIC) {
        counts.link++;
        std::printf("link %s %lld %s %s\n", station.c_str(), seq,
                    member(payload, IEC_KEY_LINK).c_str(), member(payload, IEC_KEY_REASON).c_str());
        std::fflush(stdout);
    } else {
        counts.data++;
    }
}

void write_counts(const char *path, const Counts &c)
{
    const std::string temporary = std::string(path) + ".new";
    FILE *file = std::fopen(temporary.c_str(), "w");
    if (!file)
        return;
    std::fprintf(file, "data=%lld link=%lld missing=%lld disorder=%lld last=%lld\n", c.data, c.link,
                 c.missing, c.disorder, c.last);
    std::fclose(file);
    std::rename(temporary.c_str(), path);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: iec_counter ENDPOINT FILE\n");
        return 1;
    }
    signal(SIGTERM, [](int) { stop_asked = 1; });
    daemonkit::ZmqContext context(zmq_ctx_new());
    daemonkit::ZmqSocket socket(zmq_socket(context.get(), ZMQ_SUB));
    const int timeout_ms = 100;
    if (!socket || zmq_setsockopt(socket.get(), ZMQ_RCVTIMEO, &timeout_ms, sizeof timeout_ms) ||
        zmq_setsockopt(socket.get(), ZMQ_SUBSCRIBE, "iec/", 4) ||
        zmq_connect(socket.get(), argv[1])) {
        std::fprintf(stderr, "iec_counter: %s\n", zmq_strerror(zmq_errno()));
        return 1;
    }
    Counts counts;
    write_counts(argv[2], counts);
    bool changed = false;
    auto written = std::chrono::steady_clock::now();
    while (!stop_asked) {
        daemonkit::ZmqMessage topic, payload;
        if (zmq_msg_recv(topic.get(), socket.get(), 0) >= 0 && zmq_msg_more(topic.get()) &&
            zmq_msg_recv(payload.get(), socket.get(), 0) >= 0) {
            count(counts,
                  std::string(static_cast<const char *>(zmq_msg_data(topic.get())),
                              zmq_msg_size(topic.get())),
                  std::string(static_cast<const char *>(zmq_msg_data(payload.get())),
                              zmq_msg_size(payload.get())));
            changed = true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (changed && now - written >= std::chrono::milliseconds(100)) {
            write_counts(argv[2], counts);
            written = now;
            changed = false;
        }
    }
    write_counts(argv[2], counts);
    return 0;
}
