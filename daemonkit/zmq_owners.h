// Owners of a ZeroMQ context, socket and message. Only programs that link
// libzmq include this header.
#pragma once

#include <zmq.h>

#include <cerrno>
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

} // namespace daemonkit
