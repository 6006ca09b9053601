// Owners of a ZeroMQ context and socket. Only programs that link libzmq
// include this header.
#pragma once

#include <zmq.h>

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

} // namespace daemonkit
