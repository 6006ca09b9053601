// iec_publisher: publishes IEC monitoring data as two-frame ZeroMQ messages
// (topic, JSON payload), as the IEC gateway of a router does. alarmcast's
// tests and demo use it as the publisher alarmcast subscribes to.
//
//   iec_publisher [-b ADDRESS] [-p PORT] [-e ENDPOINT] [-t TOPIC] [-w MS] [-i MS]
//                 [-l MS] [-H HWM] [-q] [-f FILE] [PAYLOAD...]
//
// -e binds ENDPOINT as it is (an ipc:// path, say) instead of ADDRESS:PORT.
// It binds first and prints "bound <endpoint>" (with -p 0 the port is a free
// one chosen by the system), then waits up to -w milliseconds for a first
// subscription (ZeroMQ drops what a publisher sends before a subscriber has
// joined) and prints "subscribed". It then sends the messages of FILE ("-"
// for standard input, read line by line as it comes), then the PAYLOAD
// arguments with the default topic, pausing -i ms between messages, and exits
// -l ms after the last one so that ZeroMQ can deliver it. -H sets the send
// high-water mark (0: no limit, so that a flood reaches the subscriber whole
// instead of being dropped by this publisher); -q prints no line per message.
//
// FILE holds one message per line, as a JSON object:
//   {"topic": "iec/data", "payload": {...}}       payload: any JSON value, sent
//                                                  as its compact JSON text
//   {"topic": "iec/data", "payload_text": "..."}  payload: the string's bytes
//                                                  as they are (may be no JSON)
//   {"frames": ["a", "b", "c"]}                  one message of exactly these
//                                                  frames (to send mis-framed
//                                                  messages)
// "topic" is optional (default: -t). Empty lines are skipped.
#include <json-c/json.h>
#include <zmq.h>

#include "zmq_tsan_suppressions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct Options {
    std::string address = "127.0.0.1";
    std::string endpoint; // when set: bound instead of address and port
    int port = 5563;
    std::string topic = "iec/data";
    int wait_ms = 5000;
    int interval_ms = 0;
    int linger_ms = 1000;
    int send_hwm = -1; // ZeroMQ's default
    bool quiet = false;
    const char *file = nullptr;
};

struct Message {
    std::string topic;
    std::string payload;
    std::vector<std::string> frames; // when not empty: sent instead of the two above
};

[[noreturn]] void usage(const char *program)
{
    std::fprintf(
        stderr,
        "usage: %s [-b ADDRESS] [-p PORT] [-e ENDPOINT] [-t TOPIC] [-w WAIT_MS] [-i INTERVAL_MS] "
        "[-l LINGER_MS] [-H HWM] [-q] [-f FILE|-] [PAYLOAD...]\n",
        program);
    std::exit(2);
}

int number(const char *text, const char *program)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 0 || value > 1000000000)
        usage(program);
    return static_cast<int>(value);
}

Options parse(int argc, char **argv)
{
    Options options;
    int letter;
    while ((letter = getopt(argc, argv, "b:p:e:t:w:i:l:H:qf:")) != -1) {
        switch (letter) {
        case 'b':
            options.address = optarg;
            break;
        case 'p':
            options.port = number(optarg, argv[0]);
            break;
        case 'e':
            options.endpoint = optarg;
            break;
        case 't':
            options.topic = optarg;
            break;
        case 'w':
            options.wait_ms = number(optarg, argv[0]);
            break;
        case 'i':
            options.interval_ms = number(optarg, argv[0]);
            break;
        case 'l':
            options.linger_ms = number(optarg, argv[0]);
            break;
        case 'f':
            options.file = optarg;
            break;
        case 'H':
            options.send_hwm = number(optarg, argv[0]);
            break;
        case 'q':
            options.quiet = true;
            break;
        default:
            usage(argv[0]);
        }
    }
    return options;
}

// Parses one line of a message file; false for a line that is no message.
bool parse_line(const std::string &line, const std::string &default_topic, Message &message)
{
    std::unique_ptr<json_object, decltype(&json_object_put)> doc(json_tokener_parse(line.c_str()),
                                                                 json_object_put);
    if (!json_object_is_type(doc.get(), json_type_object))
        return false;
    json_object *topic = nullptr, *payload = nullptr, *text = nullptr, *frames = nullptr;
    if (json_object_object_get_ex(doc.get(), "frames", &frames) &&
        json_object_is_type(frames, json_type_array)) {
        for (std::size_t i = 0; i < json_object_array_length(frames); ++i) {
            json_object *frame = json_object_array_get_idx(frames, i);
            message.frames.emplace_back(
                json_object_get_string(frame),
                static_cast<std::size_t>(json_object_get_string_len(frame)));
        }
        return !message.frames.empty();
    }
    message.topic = json_object_object_get_ex(doc.get(), "topic", &topic) && topic
                        ? json_object_get_string(topic)
                        : default_topic;
    if (json_object_object_get_ex(doc.get(), "payload_text", &text) &&
        json_object_is_type(text, json_type_string)) {
        message.payload.assign(json_object_get_string(text),
                               static_cast<std::size_t>(json_object_get_string_len(text)));
        return true;
    }
    if (json_object_object_get_ex(doc.get(), "payload", &payload)) {
        message.payload = json_object_to_json_string_ext(payload, JSON_C_TO_STRING_PLAIN);
        return true;
    }
    return false;
}

void pause_ms(int ms)
{
    if (ms > 0)
        usleep(static_cast<useconds_t>(ms) * 1000);
}

class Publisher
{
  public:
    explicit Publisher(const Options &options) : options_(options) {}
    ~Publisher()
    {
        if (socket_) {
            zmq_setsockopt(socket_, ZMQ_LINGER, &options_.linger_ms, sizeof options_.linger_ms);
            zmq_close(socket_);
        }
        if (context_)
            zmq_ctx_term(context_);
    }

    bool bind()
    {
        context_ = zmq_ctx_new();
        // XPUB: a PUB socket that also shows the subscriptions it receives.
        socket_ = context_ ? zmq_socket(context_, ZMQ_XPUB) : nullptr;
        if (socket_ && options_.send_hwm >= 0)
            zmq_setsockopt(socket_, ZMQ_SNDHWM, &options_.send_hwm, sizeof options_.send_hwm);
        const std::string endpoint =
            !options_.endpoint.empty()
                ? options_.endpoint
                : "tcp://" + options_.address + ":" +
                      (options_.port == 0 ? std::string("*") : std::to_string(options_.port));
        if (!socket_ || zmq_bind(socket_, endpoint.c_str()) != 0) {
            std::fprintf(stderr, "iec_publisher: cannot bind %s: %s\n", endpoint.c_str(),
                         zmq_strerror(errno));
            return false;
        }
        char bound[256];
        size_t size = sizeof bound;
        zmq_getsockopt(socket_, ZMQ_LAST_ENDPOINT, bound, &size);
        std::printf("bound %s\n", bound);
        std::fflush(stdout);
        return true;
    }

    void wait_for_subscriber()
    {
        if (options_.wait_ms == 0)
            return;
        zmq_pollitem_t item{socket_, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, options_.wait_ms) > 0) {
            char subscription[256];
            zmq_recv(socket_, subscription, sizeof subscription, 0);
            std::printf("subscribed\n");
        } else {
            std::printf("no subscriber yet\n");
        }
        std::fflush(stdout);
    }

    void send(const Message &message)
    {
        if (sent_ > 0)
            pause_ms(options_.interval_ms);
        if (!message.frames.empty()) {
            for (std::size_t i = 0; i < message.frames.size(); ++i)
                zmq_send(socket_, message.frames[i].data(), message.frames[i].size(),
                         i + 1 < message.frames.size() ? ZMQ_SNDMORE : 0);
        } else {
            zmq_send(socket_, message.topic.data(), message.topic.size(), ZMQ_SNDMORE);
            zmq_send(socket_, message.payload.data(), message.payload.size(), 0);
        }
        ++sent_;
        if (options_.quiet)
            return;
        std::printf("sent %s %zu bytes\n", message.topic.c_str(), message.payload.size());
        std::fflush(stdout);
    }

  private:
    const Options &options_;
    void *context_ = nullptr;
    void *socket_ = nullptr;
    int sent_ = 0;
};

bool send_file(Publisher &publisher, const Options &options)
{
    std::ifstream file;
    std::istream *in = &std::cin;
    if (std::strcmp(options.file, "-") != 0) {
        file.open(options.file);
        if (!file) {
            std::fprintf(stderr, "iec_publisher: cannot open %s\n", options.file);
            return false;
        }
        in = &file;
    }
    std::string line;
    for (int number = 1; std::getline(*in, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        Message message;
        if (!parse_line(line, options.topic, message)) {
            std::fprintf(stderr, "iec_publisher: line %d is no message\n", number);
            return false;
        }
        publisher.send(message);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    Publisher publisher(options);
    if (!publisher.bind())
        return 1;
    publisher.wait_for_subscriber();
    if (options.file && !send_file(publisher, options))
        return 1;
    for (int i = optind; i < argc; ++i)
        publisher.send({options.topic, argv[i], {}});
    if (options.quiet)
        std::printf("sent all\n");
    return 0;
}
