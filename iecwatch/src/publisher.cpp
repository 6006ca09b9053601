/*
 * Publishes over one ZeroMQ PUB socket from the uloop thread, each message as two frames: a topic,
 * then the JSON payload. Data messages are offered, and a full send queue answers Offer::full.
 * Link messages are instead queued in links_, bounded by kLinkBacklog, and retried on a timer
 * whose delay doubles. Queued links always go out before the next data message. A socket monitor
 * on an inproc PAIR socket, read through uloop, counts the connected subscribers and drives a
 * timer that warns once when none is connected for absent_warning_ms.
 */
#include "publisher.h"

#include "daemonkit/console.h"
#include "daemonkit/iec_contract.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace iecwatch
{

namespace
{

// The last frame of a message, once its first went: ZeroMQ checks the
// queue's limit on the first frame only, so this wait is short; it is
// bounded all the same.
constexpr int kLastFrameTimeoutMs = 1000;

} // namespace

Publisher::Publisher(int absent_warning_ms) : absent_warning_ms_(absent_warning_ms)
{
    // The owner pointer lets the static monitor_ready callback find this object from the uloop_fd
    // it is given.
    monitor_slot_.owner = this;
    monitor_slot_.handle.cb = monitor_ready;
}

Publisher::~Publisher()
{
    // The descriptor is taken out of uloop before the sockets close, so the loop never watches a
    // closed descriptor.
    if (monitor_watched_)
        uloop_fd_delete(&monitor_slot_.handle);
    if (socket_)
        zmq_socket_monitor(socket_.get(), nullptr, 0);
}

bool Publisher::bind(const std::string &endpoint, std::string &error)
{
    // The endpoint is kept even when the bind fails, since the warnings and the start-up line
    // print it.
    endpoint_ = endpoint;
    context_.reset(zmq_ctx_new());
    if (context_)
        socket_.reset(zmq_socket(context_.get(), ZMQ_PUB));
    char monitor_endpoint[64];
    // The inproc name is made from this object's address, which keeps it distinct for each
    // Publisher.
    std::snprintf(monitor_endpoint, sizeof monitor_endpoint, "inproc://iecwatch-publisher-%p",
                  static_cast<void *>(this));
    const int on = 1;
    // The steps are chained with &&, so the first failure skips the rest and zmq_errno still holds
    // its cause. The options are set before the bind, and XPUB_NODROP makes a send at the send
    // limit fail with EAGAIN instead of dropping the message silently.
    bool ready = socket_ &&
                 zmq_setsockopt(socket_.get(), ZMQ_SNDHWM, &kSendLimit, sizeof kSendLimit) == 0 &&
                 zmq_setsockopt(socket_.get(), ZMQ_XPUB_NODROP, &on, sizeof on) == 0 &&
                 zmq_setsockopt(socket_.get(), ZMQ_SNDTIMEO, &kLastFrameTimeoutMs,
                                sizeof kLastFrameTimeoutMs) == 0 &&
                 zmq_socket_monitor(socket_.get(), monitor_endpoint,
                                    ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) == 0;
    if (ready) {
        monitor_.reset(zmq_socket(context_.get(), ZMQ_PAIR));
        ready = monitor_ && zmq_connect(monitor_.get(), monitor_endpoint) == 0 &&
                zmq_bind(socket_.get(), endpoint.c_str()) == 0;
    }
    int fd = -1;
    std::size_t size = sizeof fd;
    if (ready)
        ready = zmq_getsockopt(monitor_.get(), ZMQ_FD, &fd, &size) == 0;
    // Without socket_, every later publish returns at once; context_ is kept.
    if (!ready) {
        error = zmq_strerror(zmq_errno());
        monitor_.reset();
        socket_.reset();
        return false;
    }
    monitor_slot_.handle.fd = fd;
    uloop_fd_add(&monitor_slot_.handle, ULOOP_READ);
    monitor_watched_ = true;
    // The absence warning counts from the bind.
    absent_timer_.set(absent_warning_ms_);
    // The descriptor signals only once a read has found the socket empty.
    read_monitor();
    return true;
}

Publisher::Sent Publisher::send(const char *topic, const std::string &payload)
{
    // The first frame never blocks. EAGAIN means nothing went out, so the whole message can be
    // offered again; a failure on the second frame cannot be undone and counts as failed.
    if (zmq_send(socket_.get(), topic, std::strlen(topic), ZMQ_SNDMORE | ZMQ_DONTWAIT) < 0)
        return errno == EAGAIN ? Sent::full : Sent::failed;
    if (zmq_send(socket_.get(), payload.data(), payload.size(), 0) < 0)
        return Sent::failed;
    messages_++;
    return Sent::yes;
}

// Sends the waiting link messages in order; false while some still wait.
bool Publisher::flush_links()
{
    // A full queue stops the loop and leaves the front message in place, so link messages keep
    // their order; a failed one is dropped and counted.
    while (!links_.empty()) {
        const Sent sent = send(IEC_LINK_TOPIC, links_.front());
        if (sent == Sent::full)
            return false;
        if (sent == Sent::failed)
            dropped_++;
        links_.pop_front();
    }
    return true;
}

void Publisher::retry_links()
{
    // A complete flush resets the delay. Otherwise each retry doubles it, up to kLastLinkRetryMs,
    // and arms the timer again.
    if (flush_links()) {
        link_retry_ms_ = kFirstLinkRetryMs;
        return;
    }
    link_retry_ms_ = std::min(link_retry_ms_ * 2, kLastLinkRetryMs);
    link_retry_timer_.set(link_retry_ms_);
}

Offer Publisher::publish_data(const std::string &payload)
{
    // Without a bound socket the data is reported as taken and is simply discarded.
    if (!socket_)
        return Offer::taken;
    // Waiting link messages go first, so a link change is never overtaken by data reported after
    // it.
    if (!flush_links())
        return Offer::full;
    switch (send(IEC_DATA_TOPIC, payload)) {
    case Sent::yes:
        break;
    case Sent::full:
        return Offer::full;
    // A failed send is counted as dropped but reported as taken, so the message is not offered
    // again.
    case Sent::failed:
        dropped_++;
        break;
    }
    return Offer::taken;
}

void Publisher::publish_link(const std::string &payload)
{
    if (!socket_)
        return;
    // At the backlog limit the oldest queued link message gives way and is counted as dropped.
    if (links_.size() == kLinkBacklog) {
        links_.pop_front();
        dropped_++;
    }
    links_.push_back(payload);
    // The timer is armed only when none is pending, so new link messages do not cut short a
    // doubled delay already running.
    if (!flush_links() && !link_retry_timer_.pending()) {
        link_retry_ms_ = kFirstLinkRetryMs;
        link_retry_timer_.set(link_retry_ms_);
    }
}

void Publisher::monitor_ready(uloop_fd *fd, unsigned int)
{
    daemonkit::OwnerSlot<uloop_fd, Publisher>::owner_of(fd).read_monitor();
}

void Publisher::read_monitor()
{
    // A disconnect never takes the count below zero, and the change hook runs only when the count
    // actually moved after the events were drained.
    const int before = subscribers_;
    daemonkit::read_monitor_events(monitor_.get(), [this](uint16_t event) {
        if (event == ZMQ_EVENT_ACCEPTED)
            subscribers_++;
        else if (event == ZMQ_EVENT_DISCONNECTED && subscribers_ > 0)
            subscribers_--;
    });
    if (subscribers_ != before)
        subscriber_count_changed();
}

void Publisher::subscriber_count_changed()
{
    // A subscriber cancels the absence timer, and the recovery is announced only if a warning was
    // printed.
    if (subscribers_ > 0) {
        ever_connected_ = true;
        absent_timer_.cancel();
        if (warned_)
            daemonkit::console_print(daemonkit::Stream::out, "a subscriber is connected to %s\n",
                                     endpoint_.c_str());
        warned_ = false;
        return;
    }
    // At zero subscribers the timer is restarted unless it is already pending or this absence has
    // already been warned about.
    if (!absent_timer_.pending() && !warned_)
        absent_timer_.set(absent_warning_ms_);
}

void Publisher::absent_too_long()
{
    // warned_ limits each absence to one warning; it is cleared again when a subscriber connects.
    // The seconds are whole, for example 30000 ms gives 30.
    if (subscribers_ > 0 || warned_)
        return;
    warned_ = true;
    const int seconds = absent_warning_ms_ / 1000;
    if (ever_connected_)
        daemonkit::console_print(daemonkit::Stream::err,
                                 "warning: no subscriber on %s for %d s: what is published is "
                                 "lost\n",
                                 endpoint_.c_str(), seconds);
    else
        daemonkit::console_print(daemonkit::Stream::err,
                                 "warning: no subscriber has connected to %s within %d s of the "
                                 "start: what is published is lost\n",
                                 endpoint_.c_str(), seconds);
}

} // namespace iecwatch
