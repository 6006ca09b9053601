// Owners of a ZeroMQ context, socket and message. Only programs that link
// libzmq include this header.
#pragma once

#include <zmq.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace daemonkit
{

struct ZmqContextTerm {
    // zmq_ctx_term waits for the context's sockets, which are closed first.
    void operator()(void *context) const { zmq_ctx_term(context); }
};
struct ZmqSocketClose {
    // Pending outgoing messages are dropped rather than waited for.
    void operator()(void *socket) const
    {
        const int linger = 0;
        zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
        zmq_close(socket);
    }
};

using ZmqContext = std::unique_ptr<void, ZmqContextTerm>;
using ZmqSocket = std::unique_ptr<void, ZmqSocketClose>;

// A message, empty from the start and closed when its owner goes. The C
// struct is held by value and ZeroMQ may keep pointers into it, so the owner
// is neither copied nor moved. Closing leaves errno as it was, so that a
// failed receive's errno reaches the caller.
class ZmqMessage
{
  public:
    ZmqMessage() { zmq_msg_init(&message_); }
    ~ZmqMessage()
    {
        const int saved = errno;
        zmq_msg_close(&message_);
        errno = saved;
    }
    ZmqMessage(const ZmqMessage &) = delete;
    ZmqMessage &operator=(const ZmqMessage &) = delete;

    zmq_msg_t *get() { return &message_; }

  private:
    zmq_msg_t message_;
};

// Reads every event waiting on the PAIR socket connected to a socket
// monitor (zmq_socket_monitor), without waiting, and calls `on_event` with
// each event's number. An event is two frames: the event number with its
// value, then the endpoint. Its descriptor (ZMQ_FD) signals only after a
// read has found the socket empty, so a reader calls this once at the start
// too.
template <class OnEvent> void read_monitor_events(void *monitor, OnEvent on_event)
{
    ZmqMessage part;
    bool first = true;
    while (zmq_msg_recv(part.get(), monitor, ZMQ_DONTWAIT) >= 0) {
        uint16_t event = 0;
        if (first && zmq_msg_size(part.get()) >= sizeof event) {
            std::memcpy(&event, zmq_msg_data(part.get()), sizeof event);
            on_event(event);
        }
        first = !zmq_msg_more(part.get());
    }
}

} // namespace daemonkit
