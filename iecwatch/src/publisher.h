// The ZeroMQ PUB socket iecwatch binds and publishes on: one two-frame
// message (topic "iec/data", JSON payload) per ASDU. PUB never waits: a
// subscriber that falls behind by more than kSendLimit messages loses the
// excess, and nothing is kept while none is connected.
#pragma once

#include "daemonkit/zmq_owners.h"

#include <cstdint>
#include <string>

namespace iecwatch
{

constexpr char kTopic[] = "iec/data";
// Messages queued per subscriber before ZeroMQ drops: ten times its default,
// so that the burst of a general interrogation of a large station (or the
// events a station buffered while the link was down) reaches a subscriber
// that is a moment behind. About 3 MB for a stalled subscriber at most.
constexpr int kSendLimit = 10000;

class Publisher
{
  public:
    Publisher() = default;
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // Creates the socket and binds it to `endpoint`. False, with the reason
    // in `error`, when that fails.
    bool bind(const std::string &endpoint, std::string &error);

    // Sends one message. A message ZeroMQ refuses is counted as dropped.
    void publish(const std::string &payload);

    const std::string &endpoint() const { return endpoint_; }
    uint64_t messages() const { return messages_; }
    uint64_t dropped() const { return dropped_; }

  private:
    // The context is declared first: the socket is closed before it ends.
    daemonkit::ZmqContext context_;
    daemonkit::ZmqSocket socket_;
    std::string endpoint_;
    uint64_t messages_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace iecwatch
