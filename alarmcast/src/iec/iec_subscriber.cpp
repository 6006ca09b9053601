#include "iec/iec_subscriber.h"

#include "json_doc.h"
#include "protection/silence_watchdog.h"
#include "timestamp.h"

#include "daemonkit/console.h"
#include "daemonkit/iec_contract.h"
#include "daemonkit/repeated_failure.h"
#include "daemonkit/threads.h"
#include "daemonkit/zmq_owners.h"

#include <algorithm>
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

constexpr char kDataTopic[] = IEC_DATA_TOPIC;
constexpr char kLinkTopic[] = IEC_LINK_TOPIC;
// The monitor tells when a publisher's handshake is done (a publisher is
// connected) and when a connection ends.
constexpr int kMonitorEvents = ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_DISCONNECTED;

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
    // subscribes to every topic that begins with "iec/data" or "iec/link".
    // False (errno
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
            zmq_socket_monitor(socket_.get(), monitor_endpoint, kMonitorEvents) == 0;
        if (ready) {
            monitor_.reset(zmq_socket(context_.get(), ZMQ_PAIR));
            ready = monitor_ && zmq_connect(monitor_.get(), monitor_endpoint) == 0 &&
                    zmq_connect(socket_.get(), endpoint) == 0 &&
                    zmq_setsockopt(socket_.get(), ZMQ_SUBSCRIBE, kDataTopic,
                                   sizeof kDataTopic - 1) == 0 &&
                    zmq_setsockopt(socket_.get(), ZMQ_SUBSCRIBE, kLinkTopic,
                                   sizeof kLinkTopic - 1) == 0;
        }
        if (!ready) {
            const int error = errno;
            close();
            errno = error;
        }
        return ready;
    }

    // Reads the monitor's events, handing each event number to `event` in
    // order; true when one of them was a lost connection.
    template <typename OnEvent> bool read_events(OnEvent &&event)
    {
        bool lost = false;
        daemonkit::read_monitor_events(monitor_.get(), [&](uint16_t number) {
            lost = lost || number == ZMQ_EVENT_DISCONNECTED;
            event(number);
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

// A flag of the publisher's: 1 for true (or a non-zero number), 0 for false
// (or 0), -1 when absent or of another kind.
int json_flag(json_object *member)
{
    if (json_object_is_type(member, json_type_boolean))
        return json_object_get_boolean(member) ? 1 : 0;
    if (json_object_is_type(member, json_type_int))
        return json_object_get_int64(member) != 0 ? 1 : 0;
    return -1;
}

const char *json_text(json_object *member)
{
    return json_object_is_type(member, json_type_string) ? json_object_get_string(member) : nullptr;
}

// What the rules need of an ASDU, and what every object of it shares.
struct AsduHeader {
    const char *type_id = nullptr; // set only for a spontaneous ASDU
    bool malformed = false;        // no "TypeId" or "COT"
    bool test = false;             // flagged as a test by the station
    IecPoint common;               // station and common address of its objects
};

AsduHeader read_header(json_object *document)
{
    AsduHeader header;
    json_object *asdu = json_member(document, IEC_KEY_ASDU);
    json_object *type_id = json_member(asdu, IEC_KEY_TYPE_ID);
    json_object *cot = json_member(asdu, IEC_KEY_COT);
    header.malformed = !type_id || !cot;
    if (header.malformed)
        return header;
    header.test = json_flag(json_member(asdu, IEC_KEY_TEST)) == 1;
    const char *cot_text = json_object_get_string(cot);
    if (cot_text && std::strcmp(cot_text, IEC_COT_SPONTANEOUS) == 0)
        header.type_id = json_object_get_string(type_id);
    header.common.type_id = header.type_id;
    header.common.station = json_text(json_member(document, IEC_KEY_STATION));
    json_object *common_address = json_member(asdu, IEC_KEY_COMMON_ADDRESS);
    if (json_object_is_type(common_address, json_type_int)) {
        const int64_t number = json_object_get_int64(common_address);
        header.common.common_address =
            number >= 0 && number <= 65535 ? static_cast<int>(number) : -1;
    }
    return header;
}

// One element of "ioas" on top of what its ASDU shares. A missing "Address"
// or "Value" reads as 0, as json-c's getter gives it.
IecPoint read_point(json_object *element, const IecPoint &common)
{
    IecPoint point = common;
    point.address = json_object_get_int(json_member(element, IEC_KEY_ADDRESS));
    point.value = json_object_get_int(json_member(element, IEC_KEY_VALUE));
    json_object *quality = json_member(element, IEC_KEY_QUALITY);
    if (json_object_is_type(quality, json_type_object)) {
        point.invalid = json_flag(json_member(quality, IEC_KEY_INVALID)) == 1;
        point.not_topical = json_flag(json_member(quality, IEC_KEY_NOT_TOPICAL)) == 1;
        point.quality = json_object_to_json_string_ext(quality, JSON_C_TO_STRING_PLAIN);
    }
    point.time = json_text(json_member(element, IEC_KEY_TIME));
    if (point.time) {
        point.time_invalid = json_flag(json_member(element, IEC_KEY_TIME_INVALID));
        point.summer_time = json_flag(json_member(element, IEC_KEY_SUMMER_TIME));
    }
    return point;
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

namespace
{

// A link report: {"station": "rtu1", "seq": 18, "link": "down", "reason": "t1"}.
// False when it is none (no station, or "link" neither "up" nor "down").
bool read_link_report(json_object *document, IecLinkEvent &event)
{
    event.station = json_text(json_member(document, IEC_KEY_STATION));
    const char *link = json_text(json_member(document, IEC_KEY_LINK));
    event.reason = json_text(json_member(document, IEC_KEY_REASON));
    if (!event.station || !link)
        return false;
    event.up = std::strcmp(link, IEC_LINK_UP) == 0;
    return event.up || std::strcmp(link, IEC_LINK_DOWN) == 0;
}

void note_sequence(json_object *document, StationFlows *flows, DaemonStatus &status)
{
    const char *station = json_text(json_member(document, IEC_KEY_STATION));
    json_object *seq = json_member(document, IEC_KEY_SEQ);
    if (!flows || !station || !json_object_is_type(seq, json_type_int))
        return;
    const int64_t number = json_object_get_int64(seq);
    if (number < 1)
        return;
    if (flows->note_seq(station, number) == SeqStep::gap)
        status.add(StatusCounter::iec_gaps);
}

bool is_link_topic(const char *topic)
{
    return topic && std::strncmp(topic, kLinkTopic, sizeof kLinkTopic - 1) == 0;
}

void handle_link_report(json_object *document, StationFlows *flows, IecLinkSink *links,
                        DaemonStatus &status)
{
    IecLinkEvent event;
    if (!read_link_report(document, event)) {
        status.add(StatusCounter::iec_malformed);
        return;
    }
    status.add(StatusCounter::iec_link_reports);
    if (flows)
        flows->note_link(event.station, event.up ? IEC_LINK_UP : IEC_LINK_DOWN, event.reason,
                         now_ms());
    if (links)
        links->link_changed(event, monotonic_ms());
}

} // namespace

void handle_iec_message(const char *topic, const char *payload, IecPointSink &sink,
                        DaemonStatus &status, StationFlows *flows, IecLinkSink *links)
{
    // A payload may be 100 KiB long: written in pieces, not formatted.
    if (daemonkit::console_message_log()) {
        const char *const line[] = {"\n[", text_or_empty(topic), "]  ", text_or_empty(payload),
                                    "\n"};
        console_write_pieces(Stream::out, line, 5);
    }
    JsonDoc document(payload ? json_tokener_parse(payload) : nullptr);
    note_sequence(document.get(), flows, status);
    if (is_link_topic(topic)) {
        handle_link_report(document.get(), flows, links, status);
        return;
    }
    const AsduHeader header = read_header(document.get());
    json_object *ioas = json_member(document.get(), IEC_KEY_IOAS);
    const bool malformed =
        header.malformed || (header.type_id && !json_object_is_type(ioas, json_type_array));
    if (malformed) {
        status.add(StatusCounter::iec_malformed);
        return;
    }
    // Data the station flags as a test is never an alarm, whatever its cause.
    if (header.test) {
        status.add(StatusCounter::iec_test_messages);
        return;
    }
    if (!header.type_id)
        return;
    for (std::size_t i = 0; i < json_object_array_length(ioas); ++i) {
        const IecPoint point = read_point(json_object_array_get_idx(ioas, i), header.common);
        if (point.invalid || point.not_topical)
            status.add(StatusCounter::iec_invalid_points);
        sink.match_iec_point(point);
    }
}

void handle_received_message(const IecMessage &message, IecPointSink &sink, DaemonStatus &status,
                             StationFlows *flows, IecLinkSink *links)
{
    // A message is counted once it has been served: whoever reads the count
    // then also sees the points it matched and the alerts it queued.
    if (message.frames == 2) {
        handle_iec_message(message.topic.get(), message.payload.get(), sink, status, flows, links);
        status.add(StatusCounter::iec_messages);
        return;
    }
    status.add(StatusCounter::iec_misframed);
    char text[kLastErrorSize];
    snprintf(text, sizeof text,
             "IEC subscriber: discarded a message of %d frame%s (expected topic and payload)",
             message.frames, daemonkit::plural(static_cast<unsigned long long>(message.frames)));
    status.set_error(text);
    console_print(Stream::err, "\n%s\n", text);
    status.add(StatusCounter::iec_messages);
}

IecSubscriber::IecSubscriber(const Parts &parts)
    : parts_(parts), stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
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

int IecSubscriber::poll_timeout_ms() const
{
    const int64_t now = monotonic_ms();
    int64_t due = parts_.presence ? parts_.presence->next_check_in(now) : -1;
    if (links_due_ >= 0) {
        const int64_t links = std::max<int64_t>(links_due_ - now, 0);
        due = due < 0 ? links : std::min(due, links);
    }
    // Whole milliseconds, rounded up, so that a wake-up finds it due.
    return due < 0 ? -1 : static_cast<int>(std::min<int64_t>(due + 1, 3600000));
}

void IecSubscriber::run_due()
{
    const int64_t now = monotonic_ms();
    if (parts_.presence)
        report_presence(parts_.presence->check(now));
    if (parts_.links) {
        const int64_t next = parts_.links->run_due(now);
        links_due_ = next < 0 ? -1 : now + next;
    }
}

void IecSubscriber::presence_event(uint16_t event)
{
    if (!parts_.presence)
        return;
    if (event == ZMQ_EVENT_HANDSHAKE_SUCCEEDED)
        report_presence(parts_.presence->connected(monotonic_ms(), now_ms()));
    else if (event == ZMQ_EVENT_DISCONNECTED)
        parts_.presence->disconnected(monotonic_ms(), now_ms());
}

// One line when nobody has come or the publisher has been gone for the grace
// time, and one when it is back: never one per attempt of ZeroMQ's.
void IecSubscriber::report_presence(const PublisherPresence::Change &change)
{
    using Notice = PublisherPresence::Notice;
    if (change.notice == Notice::none)
        return;
    const std::string absent = duration_text(change.absent_ms);
    char text[kLastErrorSize + 96];
    if (change.notice == Notice::never_came)
        snprintf(text, sizeof text,
                 "IEC subscriber: no publisher has connected to %s within %s of the start",
                 parts_.endpoint, absent.c_str());
    else if (change.notice == Notice::gone)
        snprintf(text, sizeof text, "IEC subscriber: the publisher at %s has been gone for %s",
                 parts_.endpoint, absent.c_str());
    else
        snprintf(text, sizeof text, "IEC subscriber: a publisher is connected to %s again after %s",
                 parts_.endpoint, absent.c_str());
    if (change.notice == Notice::back)
        parts_.status.set_recovery(text);
    else
        parts_.status.set_error(text);
    console_print(Stream::err, "\n%s\n", text);
}

void IecSubscriber::run()
{
    Subscriber subscriber;
    SubscriberFailure setup_failure{"cannot set up the ZeroMQ subscriber"};
    SubscriberFailure receive_failure{"receive failed"};
    IecMessage message;
    for (;;) {
        if (!subscriber.socket()) {
            if (!subscriber.connect(parts_.endpoint)) {
                report_failure(setup_failure, errno, parts_.status);
                if (wait_for_stop(1000))
                    return;
                continue;
            }
            report_recovery(setup_failure, parts_.status);
        }
        zmq_pollitem_t items[] = {{subscriber.socket(), 0, ZMQ_POLLIN, 0},
                                  {subscriber.monitor(), 0, ZMQ_POLLIN, 0},
                                  {nullptr, stop_fd_.get(), ZMQ_POLLIN, 0}};
        if (zmq_poll(items, 3, poll_timeout_ms()) < 0 && errno != EINTR) {
            report_failure(receive_failure, errno, parts_.status);
            subscriber.close();
            if (wait_for_stop(1000))
                return;
            continue;
        }
        // After a lost connection: what was received goes first, then a new
        // socket.
        const bool reconnect =
            (items[1].revents & ZMQ_POLLIN) &&
            subscriber.read_events([this](uint16_t event) { presence_event(event); });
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
                report_failure(receive_failure, errno, parts_.status);
                subscriber.close();
                if (!stopping && wait_for_stop(1000))
                    return;
                break;
            }
            report_recovery(receive_failure, parts_.status);
            if (parts_.watchdog)
                parts_.watchdog->note_activity(monotonic_ms());
            handle_received_message(message, parts_.sink, parts_.status, parts_.flows,
                                    parts_.links);
        }
        // After the messages: a link report may have started a delay.
        run_due();
        if (stopping)
            return;
        if (reconnect)
            subscriber.close();
    }
}
