#include "tcp_link.h"

#include "daemonkit/console.h"
#include "daemonkit/stop_signals.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;

namespace
{

// One read takes at most this many bytes; data sent faster is printed in
// chunks of this size.
constexpr std::size_t kReceiveBufferSize = 1024;

static_assert(sizeof(sockaddr_in) <= 16);

int new_link_socket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Writes all of `data` without blocking longer than until `deadline` (a
// steady clock in ms); returns the bytes written. A stop signal ends the wait
// at once (it interrupts poll on this thread, which gets every stop).
std::size_t write_until(int fd, const char *data, std::size_t length, int64_t deadline)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = send(fd, data + done, length - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break; // a failed write is not reported
        const int64_t left = deadline - now_ms();
        if (left <= 0 || daemonkit::stop_requested())
            break;
        pollfd wanted{fd, POLLOUT, 0};
        poll(&wanted, 1, static_cast<int>(left));
    }
    return done;
}

} // namespace

bool TcpLink::open()
{
    own_socket_.reset(new_link_socket());
    if (!own_socket_) {
        console_write(Stream::out, "socket creation failed...\n");
        return false;
    }
    return true;
}

// The address is not resolved: a text that is not a dotted IPv4 address
// gives 255.255.255.255, to which no connection succeeds. Without a
// configured server there is no address at all and every attempt fails.
TcpLink::TcpLink(const char *server, int port)
{
    address_.sin_family = AF_INET;
    address_.sin_port = htons(static_cast<uint16_t>(port));
    if (server) {
        address_.sin_addr.s_addr = inet_addr(server);
        have_address_ = true;
    }
}

void TcpLink::run(const daemonkit::StopEvent &stop)
{
    char buffer[kReceiveBufferSize] = {};
    console_write(Stream::out, "Socket successfully created..\n");
    for (;;) {
        // On an unconnected socket the read fails at once; on a connected
        // one it waits for data or for the end of the connection.
        short ready = 0;
        if (socket_.load() >= 0 && stop.wait_fd(own_socket_.get(), POLLIN, ready))
            return;
        const ssize_t length = read(own_socket_.get(), buffer, sizeof buffer);
        if (length > 0)
            print_received(buffer, static_cast<std::size_t>(length));
        else if (length == 0 || (errno != EAGAIN && errno != EINTR))
            try_connect(stop);
        if (stop.wait_for(std::chrono::seconds(1)))
            return;
    }
}

// A full buffer has no terminating zero: exactly the bytes read are printed,
// up to the first zero byte among them.
void TcpLink::print_received(char *buffer, std::size_t length)
{
    console_print(Stream::out, "received msg is %.*s\n", static_cast<int>(length), buffer);
    std::memset(buffer, 0, kReceiveBufferSize);
}

// A connect that a stop can cut: the socket is non-blocking from here on
// (the link's reads wait in poll first; the writer never blocks anyway).
bool TcpLink::connect_socket(const daemonkit::StopEvent &stop)
{
    const int fd = own_socket_.get();
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address_), sizeof address_) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    short ready = 0;
    if (stop.wait_fd(fd, POLLOUT, ready))
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

void TcpLink::try_connect(const daemonkit::StopEvent &stop)
{
    if (have_address_ && connect_socket(stop)) {
        // Usable before it is announced: a caller that acts on the line finds
        // the link up.
        adopt_connected(own_socket_.get());
        stats_.add(LinkCounter::connects);
        connect_failure_.ended();
        console_write(Stream::out, "connected to the server..\n");
        return;
    }
    connect_failure_.failed();
    {
        std::lock_guard<std::mutex> guard(write_lock_);
        if (socket_.load() >= 0)
            stats_.add(LinkCounter::disconnects);
        socket_.store(-1);
    }
    own_socket_.reset(new_link_socket());
}

void TcpLink::adopt_connected(int fd)
{
    std::lock_guard<std::mutex> guard(write_lock_);
    line_cut_ = false; // a new stream
    socket_.store(fd);
}

TcpLink::Send TcpLink::send_line(const char *line, std::size_t length)
{
    std::lock_guard<std::mutex> guard(write_lock_);
    const int fd = socket_.load();
    if (fd < 0) {
        stats_.add(LinkCounter::dropped_disconnected);
        return Send::not_connected;
    }
    const int64_t deadline = now_ms() + kForwardWriteLimitMs;
    if (line_cut_) {
        const std::size_t ended = write_until(fd, "\r\n", 2, deadline);
        stats_.add(LinkCounter::bytes_written, ended);
        if (ended != 2) {
            stats_.add(LinkCounter::write_failures);
            return Send::cut;
        }
        line_cut_ = false;
    }
    const std::size_t written = write_until(fd, line, length, deadline);
    stats_.add(LinkCounter::bytes_written, written);
    if (written == length) {
        stats_.add(LinkCounter::messages_forwarded);
        return Send::sent;
    }
    if (written > 0)
        line_cut_ = true;
    stats_.add(LinkCounter::write_failures);
    return Send::cut;
}
