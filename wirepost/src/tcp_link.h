// TCP link of wirepost: the worker thread that keeps the connection to the
// configured server, reconnects once a second while it is down and prints
// what the server sends; and the bounded write of the forwarded lines.
#pragma once

#include "daemonkit/owners.h"
#include "daemonkit/repeated_failure.h"
#include "daemonkit/stop_event.h"
#include "link_stats.h"

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Longest time one forwarded line may hold the event loop while the server
// does not read; what has not gone out by then is dropped and counted.
constexpr int kForwardWriteLimitMs = 1000;

class TcpLink
{
  public:
    enum class Send {
        sent,          // the whole line went out
        not_connected, // nothing written: the link is down
        cut,           // the server did not take it all in time, or a stop came
    };

    // `server` (dotted IPv4, or null when none is configured) is read here
    // only: the link keeps the address, not the text. `port` keeps its low
    // 16 bits.
    TcpLink(const char *server, int port);
    TcpLink(const TcpLink &) = delete;
    TcpLink &operator=(const TcpLink &) = delete;

    // Main thread, before the link's worker starts: creates the first
    // socket. False when it cannot be made (the daemon then ends with
    // status 0, having printed why).
    bool open();

    // The link worker's body: read and print, or (re)connect, then one
    // second's pause; until `stop` fires, which ends every wait of it.
    void run(const daemonkit::StopEvent &stop);

    // Main thread: writes `length` bytes of `line` to the connected socket,
    // waiting at most kForwardWriteLimitMs (or until a stop signal) for a
    // server that does not read. After a cut line the next line is preceded
    // by CR LF, so that it starts a line of its own at the server.
    Send send_line(const char *line, std::size_t length);

    // Takes `fd` as the connected socket, as a successful connect does (the
    // link thread, and tests that drive the writer without a server).
    void adopt_connected(int fd);

    // The connected socket, -1 while the link is down.
    int socket() const { return socket_.load(); }
    // Lines cut or dropped by the write limit (or a stop) since the start.
    uint64_t lines_cut() const { return stats_.get(LinkCounter::write_failures); }
    // Connects, disconnects and what became of the forwarded lines.
    const LinkStats &stats() const { return stats_; }

  private:
    void try_connect(const daemonkit::StopEvent &stop);
    bool connect_socket(const daemonkit::StopEvent &stop);
    void print_received(char *buffer, std::size_t length);

    // Published for the writer only while connected. The link thread
    // unpublishes it under write_lock_ before closing it, so a writer never
    // writes to a descriptor that has been closed (and perhaps reused).
    std::atomic<int> socket_{-1};
    std::mutex write_lock_;
    // Link thread only: its current socket, connected or not.
    daemonkit::UniqueFd own_socket_;
    // Set at construction, read by the link thread only.
    sockaddr_in address_{};
    bool have_address_ = false;
    // Link thread only: a server that does not accept is reported when the
    // failures start and when they end, not once a second.
    daemonkit::RepeatedFailure connect_failure_{
        daemonkit::Stream::out, "connection with the server failed...\n",
        "connection with the server failed... (%llu times in all)\n"};
    // Under write_lock_: the last line went out in part on this connection.
    bool line_cut_ = false;
    LinkStats stats_;
};
