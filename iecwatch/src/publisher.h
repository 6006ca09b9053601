// The ZeroMQ PUB socket iecwatch binds and publishes on: per ASDU one
// two-frame message (topic IEC_DATA_TOPIC, JSON payload), per change of a
// station's link one on IEC_LINK_TOPIC (daemonkit/iec_contract.h).
//
// The socket does not drop for a subscriber that falls behind
// (ZMQ_XPUB_NODROP): when one's queue holds kSendLimit messages, a data
// message is refused (Offer::full) and the station holds it, so that the
// back-pressure reaches the outstation's window. Link messages are never
// refused: they wait here, in order, and go before any data. Nothing is kept
// while no subscriber is connected: ZeroMQ discards those messages.
//
// A socket monitor counts the subscribers (connections accepted minus those
// gone) and warns once when none has come within kAbsentWarningMs of the
// start or none has been back for that long after the last left; one line
// when one is back.
#pragma once

#include "station.h"

#include "daemonkit/owner_slot.h"
#include "daemonkit/platform.h"
#include "daemonkit/timer.h"
#include "daemonkit/zmq_owners.h"

#include <cstdint>
#include <deque>
#include <string>

namespace iecwatch
{

// Messages queued per subscriber before the socket refuses data: ten times
// ZeroMQ's default, so that the burst of a general interrogation of a large
// station reaches a subscriber that is a moment behind without a hold. About
// 3 MB for a stalled subscriber at most.
constexpr int kSendLimit = 10000;
// Link messages kept while the socket is full; more lose the oldest (counted
// as dropped).
constexpr std::size_t kLinkBacklog = 256;
constexpr int kFirstLinkRetryMs = 5;
constexpr int kLastLinkRetryMs = 1000;
// How long no subscriber may be there before the one warning.
constexpr int kAbsentWarningMs = 60000;

class Publisher
{
  public:
    // `absent_warning_ms`: see kAbsentWarningMs (shorter in tests).
    explicit Publisher(int absent_warning_ms = kAbsentWarningMs);
    ~Publisher();
    // Registered with uloop by address.
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // Creates the socket and its monitor and binds it to `endpoint`. False,
    // with the reason in `error`, when that fails.
    bool bind(const std::string &endpoint, std::string &error);

    // Sends one data message: full when the socket takes nothing now or
    // link messages still wait (nothing was sent then).
    Offer publish_data(const std::string &payload);
    // Sends one link message, or keeps it until the socket takes it.
    void publish_link(const std::string &payload);

    const std::string &endpoint() const { return endpoint_; }
    uint64_t messages() const { return messages_; }
    // Messages ZeroMQ refused for good, and link messages lost from a full
    // backlog.
    uint64_t dropped() const { return dropped_; }
    int subscribers() const { return subscribers_; }
    std::size_t waiting_link_messages() const { return links_.size(); }

  private:
    enum class Sent { yes, full, failed };
    Sent send(const char *topic, const std::string &payload);
    bool flush_links();
    void retry_links();
    static void monitor_ready(uloop_fd *fd, unsigned int events);
    void read_monitor();
    void subscriber_count_changed();
    void absent_too_long();

    // The context is declared first: the sockets are closed before it ends.
    daemonkit::ZmqContext context_;
    daemonkit::ZmqSocket socket_;
    daemonkit::ZmqSocket monitor_;
    daemonkit::OwnerSlot<uloop_fd, Publisher> monitor_slot_;
    bool monitor_watched_ = false;
    std::string endpoint_;
    uint64_t messages_ = 0;
    uint64_t dropped_ = 0;
    int subscribers_ = 0;
    bool ever_connected_ = false;
    bool warned_ = false;
    std::deque<std::string> links_;
    const int absent_warning_ms_;
    daemonkit::Timer absent_timer_{[this] { absent_too_long(); }};
    // Link messages are tried again after 5 ms, then ever less often (up to
    // once a second) while the socket stays full.
    int link_retry_ms_ = kFirstLinkRetryMs;
    daemonkit::Timer link_retry_timer_{[this] { retry_links(); }};
};

} // namespace iecwatch
