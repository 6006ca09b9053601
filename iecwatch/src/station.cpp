#include "station.h"

#include "clock.h"

#include "daemonkit/console.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace iecwatch
{

namespace
{

// Octets waiting for a station that does not read; more closes the link.
constexpr std::size_t kMaxPendingOutput = 64 * 1024;
// The socket stays watched after an error or hang-up, so that the read
// that finds it always comes.
constexpr unsigned int kWatchRead = ULOOP_READ | ULOOP_ERROR_CB;
// Octets read per socket event (the loop comes back while more are there).
constexpr std::size_t kReadChunk = 16 * 1024;
// How soon a held ASDU is offered to the sink again: after 5 ms, then ever
// less often, up to every 100 ms.
constexpr int kFirstRetryMs = 5;
constexpr int kLastRetryMs = 100;

constexpr const char *phase_names[] = {"disconnected", "connecting", "starting",
                                       "active",       "stopping",   "stopped"};
constexpr const char *reason_names[] = {"t1", "sequence", "protocol", "peer_closed",
                                        "socket_error"};

CS104_LinkParameters link_parameters(const StationConfig &config)
{
    CS104_LinkParameters p;
    p.k = config.k;
    p.w = config.w;
    p.t1 = config.t1 * 1000;
    p.t2 = config.t2 * 1000;
    p.t3 = config.t3 * 1000;
    return p;
}

} // namespace

const char *phase_name(LinkPhase phase)
{
    return phase_names[static_cast<std::size_t>(phase)];
}

const char *close_reason_name(CloseReason reason)
{
    return reason_names[static_cast<std::size_t>(reason)];
}

Station::Station(const StationConfig &config, AsduSink &sink) : config_(config), sink_(sink)
{
    const CS104_LinkParameters parameters = link_parameters(config);
    const CS104_LinkHandlers handlers = {link_send, link_asdu, link_state};
    link_.reset(CS104_Link_create(&parameters, &handlers, this));
    if (!link_)
        throw std::bad_alloc();
    slot_.owner = this;
    slot_.handle.cb = socket_ready;
    CS104_APCIReader_initialize(&reader_);
}

Station::~Station()
{
    drop_socket();
}

void Station::print(const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    daemonkit::console_print(daemonkit::Stream::out, "station %s: %s\n", config_.name.c_str(),
                             line);
}

uint64_t Station::monotonic_now()
{
    return monotonic_ms();
}

void Station::start()
{
    connect();
}

void Station::stop()
{
    stopping_ = true;
    reconnect_timer_.cancel();
    restart_timer_.cancel();
    t0_timer_.cancel();
    interrogation_timer_.cancel();
    clock_sync_timer_.cancel();
    if (phase_ == LinkPhase::active && CS104_Link_stop(link_.get(), monotonic_ms())) {
        phase_ = LinkPhase::stopping;
        after_link_call(CS104_CLOSE_NONE);
        return;
    }
    abandon();
}

void Station::abandon()
{
    stopping_ = true;
    reconnect_timer_.cancel();
    restart_timer_.cancel();
    link_timer_.cancel();
    retry_timer_.cancel();
    if (socket_)
        flush_output(); // best effort
    CS104_Link_disconnected(link_.get());
    drop_socket();
    phase_ = LinkPhase::disconnected;
    if (published_link_ == 1) // a station never heard of stays unreported
        publish_link(false, "shutdown");
}

CS104_LinkStatistics Station::link_statistics() const
{
    CS104_LinkStatistics statistics;
    CS104_Link_getStatistics(link_.get(), &statistics);
    return statistics;
}

int Station::send_sequence() const
{
    return CS104_Link_getSendSequence(link_.get());
}

int Station::receive_sequence() const
{
    return CS104_Link_getReceiveSequence(link_.get());
}

void Station::connect()
{
    if (stopping_)
        return;
    phase_ = LinkPhase::connecting;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(config_.port);
    const int lookup = getaddrinfo(config_.host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        connect_failed(std::string("cannot resolve ") + config_.host + ": " + gai_strerror(lookup),
                       false);
        return;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    socket_.reset(socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket_) {
        connect_failed(std::strerror(errno), false);
        return;
    }
    const int on = 1;
    setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(socket_.get(), found->ai_addr, found->ai_addrlen) == 0) {
        connected();
        return;
    }
    if (errno != EINPROGRESS) {
        connect_failed(std::strerror(errno), false);
        return;
    }
    slot_.handle.fd = socket_.get();
    uloop_fd_add(&slot_.handle, ULOOP_WRITE | ULOOP_ERROR_CB);
    watching_ = true;
    t0_timer_.set(config_.t0 * 1000);
}

void Station::connect_failed(const std::string &why, bool t0_expired)
{
    drop_socket();
    phase_ = LinkPhase::disconnected;
    counters_.connect_failures++;
    if (t0_expired)
        counters_.t0_expiries++;
    counters_.last_error =
        t0_expired ? "no connection within t0 (" + std::to_string(config_.t0) + " s)" : why;
    publish_link(false, "connect");
    // Once per run of failures: a station that is away for a day must not
    // fill the router's log.
    if (failed_connects_in_row_++ == 0)
        print("cannot connect: %s; trying every %d s", counters_.last_error.c_str(),
              config_.reconnect_delay);
    reconnect_timer_.set(config_.reconnect_delay * 1000);
}

void Station::connected()
{
    t0_timer_.cancel();
    counters_.connects++;
    // Reported once data transfer starts: a station may take the
    // connection and never confirm STARTDT.
    CS104_APCIReader_initialize(&reader_);
    output_.clear();
    held_.clear();
    refused_ = false;
    hold_since_ = 0;
    slot_.handle.fd = socket_.get();
    if (watching_)
        uloop_fd_delete(&slot_.handle);
    watching_ = false;
    reading_ = true;
    watch(false);
    phase_ = LinkPhase::starting;
    CS104_Link_connected(link_.get(), monotonic_ms());
    after_link_call(CS104_CLOSE_NONE);
}

void Station::socket_ready(uloop_fd *fd, unsigned int events)
{
    Station *self = &daemonkit::OwnerSlot<uloop_fd, Station>::owner_of(fd);
    if (self->phase_ == LinkPhase::connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0)
            self->connect_failed(std::strerror(error), false);
        else
            self->connected();
        return;
    }
    if (events & ULOOP_WRITE)
        self->flush_output();
    // An error or hang-up may come without READ: the read finds it.
    if (((events & ULOOP_READ) || fd->error || fd->eof) && self->socket_ && self->reading_)
        self->read_input();
}

void Station::watch(bool write)
{
    const unsigned int flags = (reading_ ? kWatchRead : ULOOP_ERROR_CB) | (write ? ULOOP_WRITE : 0);
    if (!(flags & (ULOOP_READ | ULOOP_WRITE))) {
        if (watching_)
            uloop_fd_delete(&slot_.handle);
        watching_ = false;
        return;
    }
    uloop_fd_add(&slot_.handle, flags);
    watching_ = true;
}

void Station::read_input()
{
    uint8_t data[kReadChunk];
    const ssize_t got = read(socket_.get(), data, sizeof data);
    if (got == 0) {
        close_connection(CloseReason::peer_closed, "the station closed the connection");
        return;
    }
    if (got < 0) {
        if (errno != EAGAIN && errno != EINTR)
            socket_failed(errno);
        return;
    }
    counters_.last_frame = wall_clock_ms() / 1000;
    if (!take_input(data, static_cast<std::size_t>(got)))
        return;
    if (!held_.empty()) {
        retry_ms_ = kFirstRetryMs;
        retry_timer_.set(retry_ms_);
    }
    after_link_call(CS104_CLOSE_NONE);
    send_due_commands();
}

// Feeds octets through the reader into the link. When the sink refuses an
// ASDU, that APDU and the octets behind it are held and reading pauses.
// False when the connection was closed.
bool Station::take_input(const uint8_t *data, std::size_t size)
{
    const uint64_t now = monotonic_ms();
    std::size_t offset = 0;
    while (offset < size) {
        int consumed = 0;
        const CS104_ReadResult result = CS104_APCIReader_feed(
            &reader_, data + offset, static_cast<int>(size - offset), &consumed);
        offset += static_cast<std::size_t>(consumed);
        if (result == CS104_READ_ERROR) {
            close_connection(CloseReason::protocol, "a frame that is not IEC 104 APCI");
            return false;
        }
        if (result == CS104_READ_MORE)
            break;
        const uint8_t *apdu = CS104_APCIReader_getAPDU(&reader_);
        const int apdu_size = CS104_APCIReader_getAPDUSize(&reader_);
        const CS104_CloseReason closed = CS104_Link_receive(link_.get(), apdu, apdu_size, now);
        if (closed != CS104_CLOSE_NONE) {
            after_link_call(closed);
            return false;
        }
        if (refused_) {
            refused_ = false;
            held_.assign(reinterpret_cast<const char *>(apdu), static_cast<std::size_t>(apdu_size));
            held_.append(reinterpret_cast<const char *>(data + offset), size - offset);
            reading_ = false;
            watch(!output_.empty());
            return true;
        }
    }
    return true;
}

void Station::retry_held()
{
    if (!socket_ || held_.empty())
        return;
    std::string octets;
    octets.swap(held_);
    if (!take_input(reinterpret_cast<const uint8_t *>(octets.data()), octets.size()))
        return;
    if (!held_.empty()) {
        // Refused again: back off.
        retry_ms_ = std::min(retry_ms_ * 2, kLastRetryMs);
        retry_timer_.set(retry_ms_);
    } else {
        // What waited is taken: acknowledge it now rather than after t2,
        // the station's t1 has been running for it.
        CS104_Link_acknowledge(link_.get());
        reading_ = true;
        watch(!output_.empty());
    }
    after_link_call(CS104_CLOSE_NONE);
    send_due_commands();
}

void Station::link_send(void *self, const uint8_t *apdu, int size)
{
    auto *station = static_cast<Station *>(self);
    // Flushed after the link call returns, where a failed write can close.
    station->output_.append(reinterpret_cast<const char *>(apdu), static_cast<std::size_t>(size));
}

void Station::flush_output()
{
    while (!output_.empty() && socket_) {
        if (output_.size() > kMaxPendingOutput) {
            close_connection(CloseReason::socket_error,
                             "the station does not take what is sent to it");
            return;
        }
        const ssize_t sent = send(socket_.get(), output_.data(), output_.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            output_.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno == EAGAIN) {
            watch(true);
            return;
        }
        socket_failed(errno);
        return;
    }
    if (socket_ && watching_ && (slot_.handle.flags & ULOOP_WRITE))
        watch(false);
}

void Station::socket_failed(int error)
{
    // A reset (or a write after it) is the station's doing, not the network's.
    if (error == ECONNRESET || error == EPIPE)
        close_connection(CloseReason::peer_closed, "the station reset the connection");
    else
        close_connection(CloseReason::socket_error, std::strerror(error));
}

void Station::after_link_call(CS104_CloseReason result)
{
    switch (result) {
    case CS104_CLOSE_NONE:
        break;
    case CS104_CLOSE_T1:
        if (phase_ == LinkPhase::starting) {
            startdt_unconfirmed();
            return;
        }
        close_connection(CloseReason::t1,
                         phase_ == LinkPhase::stopping
                             ? "no STOPDT con within t1 (" + std::to_string(config_.t1) + " s)"
                             : "no acknowledgement within t1 (" + std::to_string(config_.t1) +
                                   " s)");
        return;
    case CS104_CLOSE_SEQUENCE:
        close_connection(CloseReason::sequence, "wrong sequence number");
        return;
    case CS104_CLOSE_PROTOCOL:
        close_connection(CloseReason::protocol, "a frame that is not IEC 104 APCI");
        return;
    }
    flush_output();
    if (stopping_ && phase_ == LinkPhase::stopped && socket_) {
        print("data transfer stopped");
        CS104_Link_disconnected(link_.get());
        drop_socket();
        phase_ = LinkPhase::disconnected;
        if (published_link_ == 1) // a station never heard of stays unreported
            publish_link(false, "shutdown");
        link_timer_.cancel();
        return;
    }
    arm_link_timer();
}

void Station::arm_link_timer()
{
    const uint64_t deadline = CS104_Link_getNextDeadline(link_.get());
    if (deadline == 0 || !socket_) {
        link_timer_.cancel();
        return;
    }
    const uint64_t now = monotonic_ms();
    // At least 1 ms: a timer of 0 that finds nothing due would spin.
    link_timer_.set(deadline > now ? static_cast<int>(deadline - now) : 1);
}

void Station::link_timer_fired()
{
    after_link_call(CS104_Link_tick(link_.get(), monotonic_ms()));
    send_due_commands();
}

// A station that takes the connection but never confirms STARTDT is
// reported as a refused connect: once per run of failures.
void Station::startdt_unconfirmed()
{
    link_timer_.cancel();
    connect_failed("no STARTDT con within t1 (" + std::to_string(config_.t1) + " s)", false);
}

void Station::close_connection(CloseReason reason, const std::string &why)
{
    counters_.disconnects[static_cast<std::size_t>(reason)]++;
    counters_.last_disconnect = close_reason_name(reason);
    counters_.last_error = why;
    commands_interrupted();
    CS104_Link_disconnected(link_.get());
    drop_socket();
    link_timer_.cancel();
    interrogation_timer_.cancel();
    clock_sync_timer_.cancel();
    restart_timer_.cancel();
    phase_ = LinkPhase::disconnected;
    publish_link(false, close_reason_name(reason));
    if (stopping_) {
        print("closed (%s: %s)", close_reason_name(reason), why.c_str());
        return;
    }
    print("closed (%s: %s), reconnecting in %d s", close_reason_name(reason), why.c_str(),
          config_.reconnect_delay);
    reconnect_timer_.set(config_.reconnect_delay * 1000);
}

void Station::drop_socket()
{
    if (watching_)
        uloop_fd_delete(&slot_.handle);
    watching_ = false;
    t0_timer_.cancel();
    retry_timer_.cancel();
    socket_.reset();
    output_.clear();
    held_.clear();
    reading_ = true;
    refused_ = false;
    hold_since_ = 0;
}

void Station::link_state(void *self, CS104_LinkState state)
{
    auto *station = static_cast<Station *>(self);
    if (state == CS104_LINK_ACTIVE) {
        station->data_transfer_started();
        return;
    }
    if (state != CS104_LINK_STOPPED)
        return;
    if (station->stopping_) {
        // STOPDT con of our stop: the connection closes once the link call
        // has returned (after_link_call).
        station->phase_ = LinkPhase::stopped;
        return;
    }
    // The station ended data transfer itself (confirmed by the link): it
    // is started again after the reconnect delay.
    station->phase_ = LinkPhase::stopped;
    station->interrogation_timer_.cancel();
    station->clock_sync_timer_.cancel();
    station->commands_interrupted();
    station->print("the station stopped data transfer; starting it again in %d s",
                   station->config_.reconnect_delay);
    station->publish_link(false, "station_stopped");
    station->restart_timer_.set(station->config_.reconnect_delay * 1000);
}

void Station::publish_link(bool up, const char *reason)
{
    if (published_link_ == (up ? 1 : 0))
        return;
    published_link_ = up ? 1 : 0;
    sink_.link_change(*this, ++counters_.seq, up, up ? nullptr : reason);
}

bool Station::link_asdu(void *self, const uint8_t *asdu, int size)
{
    auto *station = static_cast<Station *>(self);
    CS104_ASDUView view;
    switch (CS104_ASDUView_parse(&view, asdu, size)) {
    case CS104_ASDU_UNKNOWN_TYPE:
        station->unknown_type(view.typeId);
        return true;
    case CS104_ASDU_MALFORMED:
        station->counters_.malformed_asdus++;
        return true;
    case CS104_ASDU_OK:
        break;
    }
    if (view.typeId == C_IC_NA_1 || view.typeId == C_CS_NA_1) {
        station->command_reply(view);
        return true;
    }
    if (!station->offer(view))
        return false;
    // The station (re)started this common address: its process image is
    // new, so it is interrogated.
    if (view.typeId == M_EI_NA_1)
        station->queue_interrogation(view.commonAddress);
    return true;
}

// Told once per type: a station that sends a type all day must not fill the
// log, and the count is in the status.
void Station::unknown_type(int type_id)
{
    counters_.unknown_types++;
    if (counters_.unknown_type_ids[type_id]++ == 0)
        print("ASDUs of type %d are not decoded: skipped and counted in the status", type_id);
}

// Offers one monitoring ASDU to the sink: false to hold it (the link then
// takes it as not received).
bool Station::offer(const CS104_ASDUView &view)
{
    int objects = 0;
    if (sink_.monitoring_asdu(*this, counters_.seq + 1, view, objects) == Offer::taken) {
        counters_.seq++;
        counters_.asdus_published++;
        counters_.objects_published += static_cast<uint64_t>(objects);
        hold_since_ = 0;
        if (dropping_)
            print("publishing again; %llu ASDUs dropped",
                  static_cast<unsigned long long>(dropped_in_run_));
        dropping_ = false;
        return true;
    }
    const uint64_t now = monotonic_ms();
    if (!dropping_) {
        if (hold_since_ == 0) {
            hold_since_ = now;
            counters_.holds++;
        }
        if (now - hold_since_ < static_cast<uint64_t>(hold_limit_ms())) {
            refused_ = true;
            return false;
        }
        dropping_ = true;
        dropped_in_run_ = 0;
        print("no subscriber took anything for %d ms: dropping ASDUs until one does",
              hold_limit_ms());
    }
    // Dropped: its number is used, so that subscribers see the gap.
    counters_.seq++;
    counters_.asdus_dropped++;
    dropped_in_run_++;
    return true;
}

} // namespace iecwatch
