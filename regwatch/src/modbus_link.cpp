/*
 * Polls Modbus devices over one TCP endpoint or serial port with libmodbus, making each wait with
 * poll(2) beside the StopEvent. poll walks the blocks of a plan. For each block it connects
 * lazily, sends the frame from build_read_request, waits for the answer in wait_for, lets
 * libmodbus read the frame and checks it with parse_read_reply. A failed attempt drops the
 * connection and tries again. ctx_ and connected_ persist between polls, so a TCP connection is
 * reused until a failure closes it.
 */
#include "modbus_link.h"

#include "read_request.h"

#include "daemonkit/owners.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace regwatch
{

namespace
{

// The error text of a connect or poll cut short by the stop event.
constexpr char kStopped[] = "stopped";
// The CRC closing an RTU frame.
constexpr std::size_t kRtuChecksum = 2;

// The device answered with an exception: it is there, the request is wrong
// (a register it lacks, for instance). Gateway exceptions mean the device
// behind the gateway did not answer.
bool is_device_exception(int error)
{
    // This range holds libmodbus's exception errnos up to the memory parity error and leaves out
    // the gateway exceptions that follow it.
    return error >= EMBXILFUN && error <= EMBXMEMPAR;
}

char parity_letter(Parity parity)
{
    switch (parity) {
    case Parity::even:
        return 'E';
    case Parity::odd:
        return 'O';
    // Any other parity, none included, gives 'N'.
    default:
        return 'N';
    }
}

void set_timeout(modbus_t *ctx, std::chrono::microseconds timeout)
{
    // The time-out is at least 1 ms, so a deadline already passed still leaves libmodbus a short
    // wait; 2.5 s splits into 2 s and 500000 us.
    const auto us = static_cast<uint32_t>(std::max<int64_t>(timeout.count(), 1000));
    modbus_set_response_timeout(ctx, us / 1000000u, us % 1000000u);
}

} // namespace

// For example "tcp:plc:502" or "rtu:/dev/ttyS0".
std::string link_key(const DeviceConfig &device)
{
    if (device.transport == Transport::rtu)
        return "rtu:" + device.serial_device;
    return "tcp:" + device.host + ":" + std::to_string(device.port);
}

// address_ is the link's own copy of the device. Address and line settings come from it, while
// unit id and time-outs come from the device passed to each call.
ModbusLink::ModbusLink(const DeviceConfig &device, const StopEvent &stop)
    : address_(device), stop_(stop)
{
}

ModbusLink::Wait ModbusLink::wait_for(int fd, short events, Clock::time_point deadline) const
{
    // The second entry is the stop event's fd. When it is readable, the wait ends as stopped even
    // if fd is ready too.
    pollfd entries[2] = {{fd, events, 0}, {stop_.fd(), POLLIN, 0}};
    for (;;) {
        if (stop_.requested())
            return Wait::stopped;
        // Rounding up to whole ms makes a deadline 0.3 ms away wait 1 ms instead of timing out at
        // once; a passed deadline gives 0, a bare check.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready =
            ::poll(entries, 2, static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX)));
        if (entries[1].revents != 0)
            return Wait::stopped;
        if (ready > 0)
            return Wait::ready; // readable, or an error the next call reports
        if (ready == 0)
            return Wait::timed_out;
        // EINTR waits again with the time left. Any other poll error counts as ready, so the next
        // socket call reports it.
        if (errno != EINTR)
            return Wait::ready;
    }
}

// Resolves the host and tries each address in turn with a non-blocking connect, all bounded by one
// deadline. The first address that connects gets TCP_NODELAY and is handed to libmodbus.
bool ModbusLink::connect_tcp(Clock::time_point deadline, std::string &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as a decimal string, so no service lookup is made.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(address_.port);
    const int status = getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        error = gai_strerror(status);
        return false;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    // Holds the last error seen; its text becomes the error when every address fails.
    int failure = ETIMEDOUT;
    for (const addrinfo *at = found; at; at = at->ai_next) {
        daemonkit::UniqueFd fd(
            socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol));
        if (!fd) {
            failure = errno;
            continue;
        }
        if (::connect(fd.get(), at->ai_addr, at->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                failure = errno;
                continue;
            }
            // An in-progress connect waits until writable. SO_ERROR then tells success (0) from a
            // refused or unreachable address, which moves on to the next.
            const Wait wait = wait_for(fd.get(), POLLOUT, deadline);
            if (wait == Wait::stopped) {
                error = kStopped;
                return false;
            }
            if (wait == Wait::timed_out) {
                failure = ETIMEDOUT;
                // A time-out ends the search, since the one deadline covers all addresses.
                break;
            }
            socklen_t length = sizeof failure;
            if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
                failure = errno;
            if (failure != 0)
                continue;
        }
        const int on = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // release hands the descriptor to the context, which closes it on modbus_close.
        modbus_set_socket(ctx_.get(), fd.release());
        return true;
    }
    error = modbus_strerror(failure);
    return false;
}

// The context is built once and kept. RTU opens its port through modbus_connect; TCP uses
// connect_tcp's own socket instead of libmodbus's connect.
bool ModbusLink::connect(const DeviceConfig &device, std::string &error)
{
    if (connected_)
        return true;
    if (!ctx_) {
        if (address_.transport == Transport::rtu) {
            ctx_.reset(modbus_new_rtu(address_.serial_device.c_str(), address_.baud_rate,
                                      parity_letter(address_.parity), address_.data_bits,
                                      address_.stop_bits));
        } else {
            const std::string port = std::to_string(address_.port);
            ctx_.reset(modbus_new_tcp_pi(address_.host.c_str(), port.c_str()));
        }
        if (!ctx_) {
            error = modbus_strerror(errno);
            return false;
        }
    }
    if (address_.transport == Transport::tcp) {
        // The response time-out also bounds the TCP connect.
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(device.response_timeout_ms);
        connected_ = connect_tcp(deadline, error);
        return connected_;
    }
    if (modbus_connect(ctx_.get()) != 0) {
        error = modbus_strerror(errno);
        // libmodbus keeps a half-open port after a failed connect.
        modbus_close(ctx_.get());
        return false;
    }
    connected_ = true;
    return true;
}

// TCP closes the socket, so the next attempt reconnects. RTU keeps the port open and only flushes
// pending bytes.
void ModbusLink::drop_connection()
{
    if (!ctx_ || !connected_)
        return;
    if (address_.transport == Transport::tcp) {
        // A late answer on this connection would be taken for the next one's.
        modbus_close(ctx_.get());
        connected_ = false;
    } else {
        modbus_flush(ctx_.get());
    }
}

int ModbusLink::read_block(const DeviceConfig &device, const ReadBlock &block,
                           std::vector<uint16_t> &words)
{
    uint8_t request[kReadRequestSize];
    build_read_request(block, device.unit_id, request);
    modbus_set_slave(ctx_.get(), device.unit_id);
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(device.response_timeout_ms);
    // The deadline is taken before the send, so the send time counts against the response
    // time-out.
    if (modbus_send_raw_request(ctx_.get(), request, sizeof request) < 0)
        return errno;
    // Waits on the context's socket (the serial fd for RTU), so a stop ends the wait at once.
    switch (wait_for(modbus_get_socket(ctx_.get()), POLLIN, deadline)) {
    case Wait::stopped:
        return ECANCELED;
    case Wait::timed_out:
        return ETIMEDOUT;
    case Wait::ready:
        break;
    }
    // The answer has begun: libmodbus's own first wait ends at once, and the
    // rest of the frame is bound by its byte time-out.
    set_timeout(ctx_.get(),
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()));
    uint8_t answer[MODBUS_MAX_ADU_LENGTH];
    const int length = modbus_receive_confirmation(ctx_.get(), answer);
    if (length < 0)
        return errno;
    // An RTU frame ends with a 2-byte CRC that the parse leaves out, and TCP has none. The header
    // length from libmodbus is 7 for TCP and 1 for RTU.
    const std::size_t checksum = address_.transport == Transport::rtu ? kRtuChecksum : 0;
    return parse_read_reply(
        block, device.unit_id, std::span<const uint8_t>(answer, static_cast<std::size_t>(length)),
        static_cast<std::size_t>(modbus_get_header_length(ctx_.get())), checksum, words);
}

PollResult ModbusLink::poll(std::size_t index, const DeviceConfig &device, const ReadPlan &plan,
                            int retries)
{
    const Clock::time_point start = Clock::now();
    PollResult result;
    result.device = index;
    result.answered = true;
    result.blocks.resize(plan.blocks.size());

    // The loop ends at the first block whose attempts all fail, and the blocks after it stay not
    // ok. round_trip_us covers every connect and retry.
    for (std::size_t b = 0; b < plan.blocks.size() && result.answered; ++b) {
        BlockResult &block = result.blocks[b];
        std::string failure;
        bool done = false;
        // retries 2 gives three attempts. A failed connect also uses an attempt and leaves its
        // error in failure.
        for (int attempt = 0; attempt <= retries && !done && !stop_.requested(); ++attempt) {
            if (!connect(device, failure))
                continue;
            const int error = read_block(device, plan.blocks[b], block.words);
            if (error == 0) {
                block.ok = true;
                done = true;
            } else if (is_device_exception(error)) {
                block.error = modbus_strerror(error);
                done = true;
            } else {
                failure = error == ECANCELED ? kStopped : modbus_strerror(error);
                drop_connection();
            }
        }
        if (!done) {
            result.answered = false;
            // A stop takes precedence over the last failure in the error text.
            result.error = stop_.requested() ? kStopped : failure;
        }
    }
    result.round_trip_us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    return result;
}

} // namespace regwatch
