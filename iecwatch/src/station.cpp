#include "station.h"

#include "clock.h"

#include "daemonkit/console.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

constexpr const char *phase_names[] = {"disconnected", "connecting", "starting", "active"};
constexpr const char *reason_names[] = {"t1", "sequence", "protocol", "peer_closed",
                                        "socket_error"};
constexpr const char *result_names[] = {"none",     "sent",     "confirmed",
                                        "complete", "rejected", "interrupted"};
static_assert(std::size(phase_names) == static_cast<std::size_t>(LinkPhase::COUNT));
static_assert(std::size(reason_names) == static_cast<std::size_t>(CloseReason::COUNT));
static_assert(std::size(result_names) == static_cast<std::size_t>(CommandResult::COUNT));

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

bool unfinished(CommandResult result)
{
    return result == CommandResult::sent || result == CommandResult::confirmed;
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

const char *command_result_name(CommandResult result)
{
    return result_names[static_cast<std::size_t>(result)];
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

void Station::start()
{
    connect();
}

void Station::stop()
{
    stopping_ = true;
    reconnect_timer_.cancel();
    t0_timer_.cancel();
    link_timer_.cancel();
    interrogation_timer_.cancel();
    clock_sync_timer_.cancel();
    if (phase_ == LinkPhase::active && CS104_Link_stop(link_.get(), monotonic_ms()))
        flush_output(); // best effort: the socket closes right after
    CS104_Link_disconnected(link_.get());
    drop_socket();
    phase_ = LinkPhase::disconnected;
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
    if (failed_connects_in_row_ > 0)
        print("connected after %llu failed attempts",
              static_cast<unsigned long long>(failed_connects_in_row_));
    else
        print("connected");
    failed_connects_in_row_ = 0;
    CS104_APCIReader_initialize(&reader_);
    output_.clear();
    slot_.handle.fd = socket_.get();
    if (watching_)
        uloop_fd_delete(&slot_.handle);
    uloop_fd_add(&slot_.handle, kWatchRead);
    watching_ = true;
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
    if (((events & ULOOP_READ) || fd->error || fd->eof) && self->socket_)
        self->read_input();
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
    const uint64_t now = monotonic_ms();
    counters_.last_frame = wall_clock_ms() / 1000;
    int offset = 0;
    while (offset < got) {
        int consumed = 0;
        const CS104_ReadResult result = CS104_APCIReader_feed(
            &reader_, data + offset, static_cast<int>(got) - offset, &consumed);
        offset += consumed;
        if (result == CS104_READ_ERROR) {
            close_connection(CloseReason::protocol, "a frame that is not IEC 104 APCI");
            return;
        }
        if (result == CS104_READ_MORE)
            break;
        const CS104_CloseReason closed =
            CS104_Link_receive(link_.get(), CS104_APCIReader_getAPDU(&reader_),
                               CS104_APCIReader_getAPDUSize(&reader_), now);
        if (closed != CS104_CLOSE_NONE) {
            after_link_call(closed);
            return;
        }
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
            uloop_fd_add(&slot_.handle, kWatchRead | ULOOP_WRITE);
            return;
        }
        socket_failed(errno);
        return;
    }
    if (socket_ && watching_ && (slot_.handle.flags & ULOOP_WRITE))
        uloop_fd_add(&slot_.handle, kWatchRead);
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
        close_connection(CloseReason::t1,
                         "no acknowledgement within t1 (" + std::to_string(config_.t1) + " s)");
        return;
    case CS104_CLOSE_SEQUENCE:
        close_connection(CloseReason::sequence, "wrong sequence number");
        return;
    case CS104_CLOSE_PROTOCOL:
        close_connection(CloseReason::protocol, "a frame that is not IEC 104 APCI");
        return;
    }
    flush_output();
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

void Station::close_connection(CloseReason reason, const std::string &why)
{
    counters_.disconnects[static_cast<std::size_t>(reason)]++;
    counters_.last_disconnect = close_reason_name(reason);
    counters_.last_error = why;
    if (unfinished(counters_.gi_result))
        counters_.gi_result = CommandResult::interrupted;
    if (unfinished(counters_.clock_sync_result))
        counters_.clock_sync_result = CommandResult::interrupted;
    CS104_Link_disconnected(link_.get());
    drop_socket();
    link_timer_.cancel();
    interrogation_timer_.cancel();
    clock_sync_timer_.cancel();
    interrogation_due_ = clock_sync_due_ = false;
    phase_ = LinkPhase::disconnected;
    print("closed (%s: %s), reconnecting in %d s", close_reason_name(reason), why.c_str(),
          config_.reconnect_delay);
    if (!stopping_)
        reconnect_timer_.set(config_.reconnect_delay * 1000);
}

void Station::drop_socket()
{
    if (watching_)
        uloop_fd_delete(&slot_.handle);
    watching_ = false;
    t0_timer_.cancel();
    socket_.reset();
    output_.clear();
}

void Station::link_state(void *self, CS104_LinkState state)
{
    if (state == CS104_LINK_ACTIVE)
        static_cast<Station *>(self)->data_transfer_started();
}

void Station::data_transfer_started()
{
    phase_ = LinkPhase::active;
    print("data transfer started");
    // Sent once the link call that brought STARTDT con has returned.
    clock_sync_due_ = config_.clock_sync;
    interrogation_due_ = true;
    if (config_.clock_sync && config_.clock_sync_interval > 0)
        clock_sync_timer_.set(config_.clock_sync_interval * 1000);
    if (config_.gi_interval > 0)
        interrogation_timer_.set(config_.gi_interval * 1000);
}

void Station::send_due_commands()
{
    if (phase_ != LinkPhase::active)
        return;
    uint8_t asdu[CS104_MAX_ASDU_SIZE];
    const uint64_t now = monotonic_ms();
    if (clock_sync_due_ && CS104_Link_canSend(link_.get())) {
        const int64_t wall = wall_clock_ms();
        sCP56Time2a time{};
        CP56Time2a_setFromMsTimestamp(&time, static_cast<uint64_t>(wall));
        const int size = CS104_ASDU_writeClockSync(asdu, config_.originator_address,
                                                   config_.common_address, &time);
        if (CS104_Link_sendASDU(link_.get(), asdu, size, now)) {
            clock_sync_due_ = false;
            counters_.clock_sync_time = wall / 1000;
            counters_.clock_sync_result = CommandResult::sent;
            if (config_.clock_sync_interval > 0)
                clock_sync_timer_.set(config_.clock_sync_interval * 1000);
        }
    }
    if (interrogation_due_ && !clock_sync_due_ && CS104_Link_canSend(link_.get())) {
        const int size =
            CS104_ASDU_writeInterrogation(asdu, CS104_COT_ACTIVATION, config_.originator_address,
                                          config_.common_address, CS104_QOI_STATION);
        if (CS104_Link_sendASDU(link_.get(), asdu, size, now)) {
            interrogation_due_ = false;
            counters_.gi_time = wall_clock_ms() / 1000;
            counters_.gi_result = CommandResult::sent;
            if (config_.gi_interval > 0)
                interrogation_timer_.set(config_.gi_interval * 1000);
        }
    }
    after_link_call(CS104_CLOSE_NONE);
}

void Station::link_asdu(void *self, const uint8_t *asdu, int size)
{
    auto *station = static_cast<Station *>(self);
    CS104_ASDUView view;
    switch (CS104_ASDUView_parse(&view, asdu, size)) {
    case CS104_ASDU_UNKNOWN_TYPE:
        station->unknown_type(view.typeId);
        return;
    case CS104_ASDU_MALFORMED:
        station->counters_.malformed_asdus++;
        return;
    case CS104_ASDU_OK:
        break;
    }
    if (view.typeId == C_IC_NA_1 || view.typeId == C_CS_NA_1) {
        station->command_reply(view);
        return;
    }
    const int objects = station->sink_.monitoring_asdu(*station, view);
    station->counters_.asdus_published++;
    station->counters_.objects_published += static_cast<uint64_t>(objects);
}

// Told once per type: a station that sends a type all day must not fill the
// log, and the count is in the status.
void Station::unknown_type(int type_id)
{
    counters_.unknown_types++;
    if (counters_.unknown_type_ids[type_id]++ == 0)
        print("ASDUs of type %d are not decoded: skipped and counted in the status", type_id);
}

void Station::command_reply(const CS104_ASDUView &view)
{
    const bool interrogation = view.typeId == C_IC_NA_1;
    CommandResult &result = interrogation ? counters_.gi_result : counters_.clock_sync_result;
    const char *what = interrogation ? "interrogation" : "clock synchronisation";
    if (view.negative) {
        result = CommandResult::rejected;
        print("%s rejected (%s)", what,
              CS104_Cause_getName(view.cause) ? CS104_Cause_getName(view.cause) : "unnamed cause");
        return;
    }
    if (view.cause == CS104_COT_ACTIVATION_CON) {
        result = CommandResult::confirmed;
    } else if (view.cause == CS104_COT_ACTIVATION_TERMINATION && interrogation) {
        result = CommandResult::complete;
        print("interrogation complete");
    }
}

} // namespace iecwatch
