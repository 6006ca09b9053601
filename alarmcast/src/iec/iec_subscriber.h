// IEC data subscriber: the thread that receives IEC monitoring data from the
// ZeroMQ publisher, whole messages at a time, and hands spontaneous
// information objects to the rule matching, which queues the alerts. It never
// waits for the spool, so ZeroMQ's receive queue does not fill while files
// are being written.
#pragma once

#include "daemon_status.h"
#include "iec/iec_link_sink.h"
#include "iec/iec_point_sink.h"
#include "iec/publisher_presence.h"
#include "iec/station_flows.h"

#include "daemonkit/owners.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

// A frame's text holds at most this many bytes: a 100 KiB (102400-byte)
// receive buffer less the closing NUL. doc/alarmcast.md promises payloads of
// up to 102399 bytes whole, and the cut after that.
constexpr std::size_t kFrameTextLimit = 102399;
// Largest frame ZeroMQ takes in (ZMQ_MAXMSGSIZE): ten times what a payload
// can use. A publisher that sends a larger frame is disconnected by ZeroMQ
// (and reconnected), so no message costs more memory than this.
constexpr int64_t kMaxFrameSize = 1024 * 1024;

struct FreeText {
    void operator()(char *text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// One whole message: the texts of its first two frames and how many frames
// it had. Only a message of exactly two frames (topic, payload) is used.
struct IecMessage {
    Text topic;
    Text payload;
    int frames = 0;
};

enum class ReceiveStatus { received, would_block, failed };

// Receives one whole message (all frames up to the one without the
// more-frames flag). `flags` 0 waits for it; ZMQ_DONTWAIT returns
// would_block when none is there. failed (errno set) for other errors.
ReceiveStatus receive_message(void *socket, int flags, IecMessage &message);

// Handles one received topic + payload: prints "\n[topic]  payload\n" and,
// when the payload's cause of transmission is "SPONTANEOUS", hands each
// element of its "ioas" array in order to `sink`. A payload without the
// members the rules need is printed, counted as malformed and dropped. Null
// frames print as empty texts. A message numbered by its publisher
// ("station" and "seq") is noted in `flows`; a link report (topic
// "iec/link") goes to `flows` and `links` instead of the rules.
void handle_iec_message(const char *topic, const char *payload, IecPointSink &sink,
                        DaemonStatus &status, StationFlows *flows = nullptr,
                        IecLinkSink *links = nullptr);

// Handles one message as received: a message of two frames goes to
// handle_iec_message; any other is discarded whole with one line (counted as
// mis-framed). Every message counts as received.
void handle_received_message(const IecMessage &message, IecPointSink &sink, DaemonStatus &status,
                             StationFlows *flows = nullptr, IecLinkSink *links = nullptr);

class SilenceWatchdog;

class IecSubscriber
{
  public:
    // What the subscriber reads and tells; all of it must outlive the
    // subscriber.
    struct Parts {
        const char *endpoint; // the publisher ("tcp://127.0.0.1:5563" by default)
        IecPointSink &sink;   // the rule matching
        DaemonStatus &status;
        PublisherPresence *presence; // told of connections; null: not watched
        StationFlows *flows;         // told of numbered messages; may be null
        IecLinkSink *links;          // told of link reports; may be null
        SilenceWatchdog *watchdog;   // told of every message; null when off
    };
    explicit IecSubscriber(const Parts &parts);
    ~IecSubscriber(); // stops the thread if it still runs
    IecSubscriber(const IecSubscriber &) = delete;
    IecSubscriber &operator=(const IecSubscriber &) = delete;

    // Starts the thread; false (errno set) when it cannot be created.
    bool start();
    // Ends the thread: it first takes in the messages ZeroMQ has already
    // received, until `drain_deadline_ms` (now_ms clock), then closes the
    // socket. Returns after the thread has ended.
    void stop(int64_t drain_deadline_ms);

    // The thread's loop: connects, then receives until stop(). Public for
    // tests.
    void run();

  private:
    // Waits up to `ms` for a stop; true when one came.
    bool wait_for_stop(int ms);
    // The poll's time-out: until the presence has something to say or the
    // link rules want to run, or -1.
    int poll_timeout_ms() const;
    // What is due at the wake-up: the presence's line, the link rules' alerts.
    void run_due();
    // Tells the presence of a monitor event, and prints what is worth a line.
    void presence_event(uint16_t event);
    void report_presence(const PublisherPresence::Change &change);

    Parts parts_;
    int64_t links_due_ = -1; // monotonic ms the link rules want to run at; -1: never
    daemonkit::UniqueFd stop_fd_;
    int64_t drain_deadline_ms_ = 0; // written before stop_requested_
    // Seen between messages, so that an endless flood cannot hide the stop.
    std::atomic<bool> stop_requested_{false};
    std::thread thread_;
    bool running_ = false;
};
