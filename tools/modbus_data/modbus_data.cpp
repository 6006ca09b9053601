// modbus_data: a stand-in for the Modbus alarm service. It registers the
// ubus object "modbus_data" with the method "modbus_notification" and
// answers each call with the next reply of a file, as a long-polling service
// does: a call that finds no unused reply waits (deferred reply) until the
// file grows.
//
//   modbus_data [-s SOCKET] -f FILE
//
// FILE holds one reply per line, as a JSON object; the file is watched for
// appended lines. Each member becomes a field of the reply: strings stay
// strings, integers become int32, booleans bool, and objects or arrays their
// compact JSON text as a string. So {"message": {"Device_ID": "PLC-1"}}
// replies with "message" holding the notification text, {"message": 85}
// with a number and {} with no field at all. Empty lines are skipped.
//
// Prints "registered" once the object is on the bus, "call ack N" (or "call"
// without the argument "ack") for each call, "waiting N" when a call is
// deferred (N calls wait) and "replied N" after each reply. SIGINT or
// SIGTERM ends it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include <json-c/json.h>

#include "modbus_data_object.h"

namespace
{

constexpr int kWatchIntervalMs = 20;

struct Service {
    ubus_context *ctx = nullptr;
    std::string path;
    long offset = 0;     // bytes of the file already read
    std::string partial; // a last line without its line feed yet
    std::deque<std::string> replies;
    std::deque<ubus_request_data> waiting;
    int served = 0;
    uloop_timeout watch{};
};

Service service;

void add_member(blob_buf &buf, const char *name, json_object *value)
{
    switch (json_object_get_type(value)) {
    case json_type_string:
        blobmsg_add_string(&buf, name, json_object_get_string(value));
        break;
    case json_type_int:
        blobmsg_add_u32(&buf, name, static_cast<uint32_t>(json_object_get_int(value)));
        break;
    case json_type_boolean:
        blobmsg_add_u8(&buf, name, json_object_get_boolean(value));
        break;
    default:
        blobmsg_add_string(&buf, name,
                           json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN));
    }
}

void build_reply(blob_buf &buf, const std::string &line)
{
    blob_buf_init(&buf, 0);
    json_object *doc = json_tokener_parse(line.c_str());
    if (json_object_is_type(doc, json_type_object)) {
        json_object_object_foreach(doc, key, value)
        {
            add_member(buf, key, value);
        }
    } else {
        std::fprintf(stderr, "modbus_data: reply is no JSON object: %s\n", line.c_str());
    }
    json_object_put(doc);
}

void send_reply(ubus_request_data *req, bool deferred)
{
    blob_buf buf{};
    build_reply(buf, service.replies.front());
    service.replies.pop_front();
    ubus_send_reply(service.ctx, req, buf.head);
    if (deferred)
        ubus_complete_deferred_request(service.ctx, req, UBUS_STATUS_OK);
    blob_buf_free(&buf);
    std::printf("replied %d\n", ++service.served);
    std::fflush(stdout);
}

void read_new_lines()
{
    FILE *file = std::fopen(service.path.c_str(), "rb");
    if (!file)
        return;
    std::fseek(file, service.offset, SEEK_SET);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        service.offset += static_cast<long>(got);
        service.partial.append(chunk, got);
    }
    std::fclose(file);
    size_t end;
    while ((end = service.partial.find('\n')) != std::string::npos) {
        std::string line = service.partial.substr(0, end);
        service.partial.erase(0, end + 1);
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            service.replies.push_back(line);
    }
}

void watch_file(uloop_timeout *timer)
{
    read_new_lines();
    while (!service.replies.empty() && !service.waiting.empty()) {
        send_reply(&service.waiting.front(), true);
        service.waiting.pop_front();
    }
    uloop_timeout_set(timer, kWatchIntervalMs);
}

// The caller's "ack" (any integer type), for the tests to read.
void print_call(blob_attr *msg)
{
    static const blobmsg_policy policy[] = {{"ack", BLOBMSG_TYPE_UNSPEC}};
    blob_attr *ack = nullptr;
    if (msg)
        blobmsg_parse(policy, 1, &ack, blob_data(msg), blob_len(msg));
    if (!ack)
        std::printf("call\n");
    else if (blobmsg_type(ack) == BLOBMSG_TYPE_INT64)
        std::printf("call ack %llu\n", static_cast<unsigned long long>(blobmsg_get_u64(ack)));
    else if (blobmsg_type(ack) == BLOBMSG_TYPE_INT32)
        std::printf("call ack %u\n", blobmsg_get_u32(ack));
    else
        std::printf("call ack of type %d\n", blobmsg_type(ack));
}

} // namespace

extern "C" int handle_modbus_notification_call(ubus_context *ctx, ubus_object *,
                                               ubus_request_data *req, const char *, blob_attr *msg)
{
    print_call(msg);
    read_new_lines();
    if (!service.replies.empty() && service.waiting.empty()) {
        send_reply(req, false);
        return UBUS_STATUS_OK;
    }
    service.waiting.emplace_back();
    ubus_defer_request(ctx, req, &service.waiting.back());
    std::printf("waiting %zu\n", service.waiting.size());
    std::fflush(stdout);
    return UBUS_STATUS_OK;
}

int main(int argc, char **argv)
{
    // -s, else $UBUS_SOCKET, else libubus's default (as the daemons do).
    const char *socket = std::getenv("UBUS_SOCKET");
    if (socket && !*socket)
        socket = nullptr;
    int letter;
    while ((letter = getopt(argc, argv, "s:f:")) != -1) {
        switch (letter) {
        case 's':
            socket = optarg;
            break;
        case 'f':
            service.path = optarg;
            break;
        default:
            std::fprintf(stderr, "usage: %s [-s SOCKET] -f FILE\n", argv[0]);
            return 2;
        }
    }
    if (service.path.empty()) {
        std::fprintf(stderr, "usage: %s [-s SOCKET] -f FILE\n", argv[0]);
        return 2;
    }
    uloop_init();
    service.ctx = ubus_connect(socket);
    if (!service.ctx) {
        std::fprintf(stderr, "modbus_data: cannot connect to ubus\n");
        return 1;
    }
    ubus_add_uloop(service.ctx);
    if (ubus_add_object(service.ctx, &modbus_data_object) != 0) {
        std::fprintf(stderr, "modbus_data: cannot register the object\n");
        return 1;
    }
    std::printf("registered\n");
    std::fflush(stdout);
    service.watch.cb = watch_file;
    uloop_timeout_set(&service.watch, kWatchIntervalMs);
    uloop_run();
    ubus_free(service.ctx);
    uloop_done();
    return 0;
}
