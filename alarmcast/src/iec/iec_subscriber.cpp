#include "iec/iec_subscriber.h"

#include "json_doc.h"
#include "protection/silence_watchdog.h"
#include "timestamp.h"

#include "daemonkit/console.h"
#include "daemonkit/repeated_failure.h"
#include "daemonkit/threads.h"
#include "daemonkit/zmq_owners.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using daemonkit::console_print;
using daemonkit::console_write_pieces;
using daemonkit::Stream;
using daemonkit::text_or_empty;

namespace
{

constexpr char kTopic[] = "iec/data";

// The thread's ZeroMQ context, subscriber socket and the monitor of its
// connection; only this thread uses them. The sockets are declared after the
// context: they are closed before it ends.
class Subscriber
{
  public:
    void *socket() const { return socket_.get(); }
    // Tells when the connection to the publisher ends (see connect()).
    void *monitor() const { return monitor_.get(); }

    // Creates the context and the socket, connects to `endpoint` and
    // subscribes to every topic that begins with "iec/data". False (errno
    // set) when a step fails. ZeroMQ ends a connection that brings a frame
    // above kMaxFrameSize and, counting that as a protocol error, never makes
    // it again: the monitor reports every lost connection so that the caller
    // can make a new socket.
    bool connect(const char *endpoint)
    {
        context_.reset(zmq_ctx_new());
        if (context_)
            socket_.reset(zmq_socket(context_.get(), ZMQ_SUB));
        char monitor_endpoint[64];
        snprintf(monitor_endpoint, sizeof monitor_endpoint, "inproc://alarmcast-monitor-%p",
                 static_cast<void *>(this));
        const int64_t max_size = kMaxFrameSize;
        bool ready =
            socket_ &&
            zmq_setsockopt(socket_.get(), ZMQ_MAXMSGSIZE, &max_size, sizeof max_size) == 0 &&
            zmq_socket_monitor(socket_.get(), monitor_endpoint, ZMQ_EVENT_DISCONNECTED) == 0;
        if (ready) {
            monitor_.reset(zmq_socket(context_.get(), ZMQ_PAIR));
            ready = monitor_ && zmq_connect(monitor_.get(), monitor_endpoint) == 0 &&
                    zmq_connect(socket_.get(), endpoint) == 0 &&
                    zmq_setsockopt(socket_.get(), ZMQ_SUBSCRIBE, kTopic, sizeof kTopic - 1) == 0;
        }
        if (!ready) {
            const int error = errno;
            close();
            errno = error;
        }
        return ready;
    }

    // True when the monitor reported a lost connection; reads its events.
    bool connection_lost()
    {
        bool lost = false;
        daemonkit::read_monitor_events(monitor_.get(), [&](uint16_t event) {
            lost = lost || event == ZMQ_EVENT_DISCONNECTED;
        });
        return lost;
    }

    void close()
    {
        if (socket_)
            zmq_socket_monitor(socket_.get(), nullptr, 0);
        socket_.reset();
        monitor_.reset();
        context_.reset();
    }

  private:
    daemonkit::ZmqContext context_;
    daemonkit::ZmqSocket socket_;
    daemonkit::ZmqSocket monitor_;
};

// A lasting failure of the subscriber, reported once when it starts and once
// when it ends (in the status and on standard error), however often it
// repeats.
struct SubscriberFailure {
    const char *what;
    daemonkit::RepeatedFailure run{Stream::err, nullptr, nullptr};
};

void report_failure(SubscriberFailure &failure, int error, DaemonStatus &status)
{
    if (!failure.run.failed())
        return;
    char text[kLastErrorSize];
    snprintf(text, sizeof text, "IEC subscriber: %s: %s", failure.what, zmq_strerror(error));
    status.set_error(text);
    console_print(Stream::err, "\n%s; retrying every second\n", text);
}

void report_recovery(SubscriberFailure &failure, DaemonStatus &status)
{
    if (failure.run.run() > 0) {
        char text[kLastErrorSize];
        snprintf(text, sizeof text, "IEC subscriber: %s no more", failure.what);
        status.set_recovery(text);
        console_print(Stream::err, "\n%s\n", text);
    }
    failure.run.ended();
}

const char *spontaneous_type_id(json_object *document, bool &malformed)
{
    json_object *asdu = json_member(document, "asdu");
    json_object *type_id = json_member(asdu, "TypeId");
    json_object *cot = json_member(asdu, "COT");
    malformed = !type_id || !cot;
    if (malformed)
        return nullptr;
    const char *cot_text = json_object_get_string(cot);
    if (!cot_text || std::strcmp(cot_text, "SPONTANEOUS") != 0)
        return nullptr;
    return json_object_get_string(type_id);
}

// A new text of the frame's bytes, cut at the first zero byte or after
// kFrameTextLimit bytes.
Text frame_text(zmq_msg_t &frame)
{
    const std::size_t size = zmq_msg_size(&frame);
    const char *data = static_cast<const char *>(zmq_msg_data(&frame));
    return Text(strndup(data ? data : "", size < kFrameTextLimit ? size : kFrameTextLimit));
}

} // namespace

ReceiveStatus receive_message(void *socket, int flags, IecMessage &message)
{
    message = IecMessage{};
    daemonkit::ZmqMessage frame;
    for (;;) {
        // The frames of one message arrive together: only the first can block.
        if (zmq_msg_recv(frame.get(), socket, message.frames == 0 ? flags : 0) < 0) {
            const int error = errno;
            if (message.frames == 0 && error == EAGAIN)
                return ReceiveStatus::would_block;
            if (message.frames > 0 && error == EINTR)
                continue;
            return ReceiveStatus::failed;
        }
        ++message.frames;
        if (message.frames == 1)
            message.topic = frame_text(*frame.get());
        else if (message.frames == 2)
            message.payload = frame_text(*frame.get());
        if (!zmq_msg_more(frame.get()))
            break;
    }
    return ReceiveStatus::received;
}

void handle_iec_message(const char *topic, const char *payload, IecPointSink &sink,
                        DaemonStatus &status)
{
    // A payload may be 100 KiB long: written in pieces, not formatted.
    if (daemonkit::console_message_log()) {
        const char *const line[] = {"\n[", text_or_empty(topic), "]  ", text_or_empty(payload),
                                    "\n"};
        console_write_pieces(Stream::out, line, 5);
    }
    JsonDoc document(payload ? json_tokener_parse(payload) : nullptr);
    bool malformed = false;
    const char *type_id = spontaneous_type_id(document.get(), malformed);
    json_object *ioas = json_member(document.get(), "ioas");
    if (type_id && !json_object_is_type(ioas, json_type_array))
        malformed = true;
    if (malformed)
        status.add(StatusCounter::iec_malformed);
    if (!type_id || malformed)
        return;
    for (std::size_t i = 0; i < json_object_array_length(ioas); ++i) {
        json_object *element = json_object_array_get_idx(ioas, i);
        sink.match_iec_point(type_id, json_object_get_int(json_member(element, "Address")),
                             json_object_get_int(json_member(element, "Value")));
    }
}

void handle_received_message(const IecMessage &message, IecPointSink &sink, DaemonStatus &status)
{
    status.add(StatusCounter::iec_messages);
    if (message.frames == 2) {
        handle_iec_message(message.topic.get(), message.payload.get(), sink, status);
        return;
    }
    status.add(StatusCounter::iec_misframed);
    char text[kLastErrorSize];
    snprintf(text, sizeof text,
             "IEC subscriber: discarded a message of %d frames (expected topic and payload)",
             message.frames);
    status.set_error(text);
    console_print(Stream::err, "\n%s\n", text);
}

IecSubscriber::IecSubscriber(const char *endpoint, IecPointSink &sink, DaemonStatus &status,
                             SilenceWatchdog *watchdog)
    : endpoint_(endpoint), sink_(sink), status_(status), watchdog_(watchdog),
      stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

IecSubscriber::~IecSubscriber()
{
    if (running_)
        stop(now_ms());
}

bool IecSubscriber::start()
{
    if (!stop_fd_)
        return false;
    running_ = daemonkit::start_thread(thread_, [this] { run(); });
    return running_;
}

void IecSubscriber::stop(int64_t drain_deadline_ms)
{
    if (!running_)
        return;
    drain_deadline_ms_ = drain_deadline_ms;
    stop_requested_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (write(stop_fd_.get(), &one, sizeof one) < 0) {
        // The counter is full: a stop is signalled already.
    }
    thread_.join();
    running_ = false;
}

bool IecSubscriber::wait_for_stop(int ms)
{
    pollfd stop{stop_fd_.get(), POLLIN, 0};
    return poll(&stop, 1, ms) > 0;
}

void IecSubscriber::run()
{
    Subscriber subscriber;
    SubscriberFailure setup_failure{"cannot set up the ZeroMQ subscriber"};
    SubscriberFailure receive_failure{"receive failed"};
    IecMessage message;
    for (;;) {
        if (!subscriber.socket()) {
            if (!subscriber.connect(endpoint_)) {
                report_failure(setup_failure, errno, status_);
                if (wait_for_stop(1000))
                    return;
                continue;
            }
            report_recovery(setup_failure, status_);
        }
        zmq_pollitem_t items[] = {{subscriber.socket(), 0, ZMQ_POLLIN, 0},
                                  {subscriber.monitor(), 0, ZMQ_POLLIN, 0},
                                  {nullptr, stop_fd_.get(), ZMQ_POLLIN, 0}};
        if (zmq_poll(items, 3, -1) < 0 && errno != EINTR) {
            report_failure(receive_failure, errno, status_);
            subscriber.close();
            if (wait_for_stop(1000))
                return;
            continue;
        }
        // After a lost connection: what was received goes first, then a new
        // socket.
        const bool reconnect = (items[1].revents & ZMQ_POLLIN) && subscriber.connection_lost();
        bool stopping = false;
        // Take in everything ZeroMQ holds now; at a stop, until the deadline.
        for (;;) {
            // The flag, not the descriptor, is what counts: it is set before
            // the descriptor is written, and the deadline before the flag.
            stopping = stop_requested_.load(std::memory_order_acquire);
            if (stopping && now_ms() >= drain_deadline_ms_)
                return;
            const ReceiveStatus status =
                receive_message(subscriber.socket(), ZMQ_DONTWAIT, message);
            if (status == ReceiveStatus::would_block)
                break;
            if (status == ReceiveStatus::failed) {
                if (errno == EINTR)
                    continue;
                report_failure(receive_failure, errno, status_);
                subscriber.close();
                if (!stopping && wait_for_stop(1000))
                    return;
                break;
            }
            report_recovery(receive_failure, status_);
            if (watchdog_)
                watchdog_->note_activity(monotonic_ms());
            handle_received_message(message, sink_, status_);
        }
        if (stopping)
            return;
        if (reconnect)
            subscriber.close();
    }
}
