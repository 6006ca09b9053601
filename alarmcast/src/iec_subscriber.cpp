#include "iec_subscriber.h"
#include "silence_watchdog.h"
#include "timestamp.h"

#include "json_doc.h"

#include "daemonkit/console.h"
#include "daemonkit/stop_signals.h"
#include "daemonkit/zmq_owners.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

using daemonkit::console_print;
using daemonkit::console_write_pieces;
using daemonkit::Stream;
using daemonkit::text_or_empty;

namespace
{

constexpr char kTopic[] = "iec/data";

// The thread's ZeroMQ context and subscriber socket; only this thread uses
// them. The socket is declared last: it is closed before its context ends.
struct Subscriber {
    daemonkit::ZmqContext context;
    daemonkit::ZmqSocket socket;

    void close()
    {
        socket.reset();
        context.reset();
    }
};

// Creates the context and the socket, connects to `endpoint` and subscribes
// to every topic that begins with "iec/data". Returns false (errno set) when
// any step fails.
bool iec_subscriber_connect(Subscriber &subscriber, const char *endpoint)
{
    subscriber.context.reset(zmq_ctx_new());
    if (subscriber.context)
        subscriber.socket.reset(zmq_socket(subscriber.context.get(), ZMQ_SUB));
    const bool ready =
        subscriber.socket && zmq_connect(subscriber.socket.get(), endpoint) == 0 &&
        zmq_setsockopt(subscriber.socket.get(), ZMQ_SUBSCRIBE, kTopic, sizeof kTopic - 1) == 0;
    if (!ready) {
        const int error = errno;
        subscriber.close();
        errno = error;
    }
    return ready;
}

// Reports a lasting failure once, however often it repeats, and pauses a
// second before the next try so that a broken socket cannot spin the thread.
class FailureReport
{
  public:
    explicit FailureReport(const char *what) : what_(what) {}
    void failed(int error)
    {
        if (!reported_) {
            console_print(Stream::out, "\nIEC subscriber: %s: %s; retrying every second\n", what_,
                          zmq_strerror(error));
            reported_ = true;
        }
        sleep(1);
    }
    void recovered() { reported_ = false; }

  private:
    const char *what_;
    bool reported_ = false;
};

const char *spontaneous_type_id(json_object *document)
{
    json_object *asdu = json_member(document, "asdu");
    json_object *type_id = json_member(asdu, "TypeId");
    json_object *cot = json_member(asdu, "COT");
    if (!type_id || !cot)
        return nullptr;
    const char *cot_text = json_object_get_string(cot);
    if (!cot_text || std::strcmp(cot_text, "SPONTANEOUS") != 0)
        return nullptr;
    return json_object_get_string(type_id);
}

} // namespace

char *receive_text(void *socket, char *buffer)
{
    const int received = zmq_recv(socket, buffer, kFrameBufferSize, 0);
    if (received < 0)
        return nullptr;
    const std::size_t length = std::min<std::size_t>(received, kFrameBufferSize - 1);
    buffer[length] = '\0';
    return strndup(buffer, kFrameBufferSize - 1);
}

void handle_iec_message(const char *topic, const char *payload, IecPointSink &sink)
{
    // A payload may be 100 KiB long: written in pieces, not formatted.
    const char *const line[] = {"\n[", text_or_empty(topic), "]  ", text_or_empty(payload), "\n"};
    console_write_pieces(Stream::out, line, 5);
    if (!payload)
        return;
    JsonDoc document(json_tokener_parse(payload));
    const char *type_id = spontaneous_type_id(document.get());
    json_object *ioas = json_member(document.get(), "ioas");
    if (!type_id || !json_object_is_type(ioas, json_type_array))
        return;
    for (std::size_t i = 0; i < json_object_array_length(ioas); ++i) {
        json_object *element = json_object_array_get_idx(ioas, i);
        sink.match_iec_point(type_id, json_object_get_int(json_member(element, "Address")),
                             json_object_get_int(json_member(element, "Value")));
    }
}

void *iec_subscriber_run(void *argument)
{
    daemonkit::block_stop_signals_in_thread();
    const IecSubscriberSetup &setup = *static_cast<const IecSubscriberSetup *>(argument);
    // 100 KiB: on the heap, not on a thread stack of platform-default size.
    // No exception may leave a thread start function, hence nothrow.
    FailureReport setup_failure("cannot set up the ZeroMQ subscriber");
    std::unique_ptr<char[]> buffer;
    while (!(buffer = std::unique_ptr<char[]>(new (std::nothrow) char[kFrameBufferSize])))
        setup_failure.failed(ENOMEM);
    Subscriber subscriber;
    FailureReport receive_failure("receive failed");
    for (;;) {
        if (!subscriber.socket) {
            if (!iec_subscriber_connect(subscriber, setup.endpoint)) {
                setup_failure.failed(errno);
                continue;
            }
            setup_failure.recovered();
        }
        char *topic = receive_text(subscriber.socket.get(), buffer.get());
        const int topic_error = errno;
        char *payload = receive_text(subscriber.socket.get(), buffer.get());
        const int payload_error = errno;
        if (topic || payload) {
            receive_failure.recovered();
            if (setup.watchdog)
                setup.watchdog->note_activity(monotonic_ms());
            handle_iec_message(topic, payload, *setup.sink);
        } else if (topic_error != EINTR || payload_error != EINTR) {
            // Both receives failed for a reason other than a signal: start
            // over with a new socket after the pause.
            receive_failure.failed(payload_error != EINTR ? payload_error : topic_error);
            subscriber.close();
        }
        free(topic);
        free(payload);
    }
}
