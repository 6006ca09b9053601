#include "publisher.h"

namespace iecwatch
{

bool Publisher::bind(const std::string &endpoint, std::string &error)
{
    endpoint_ = endpoint;
    context_.reset(zmq_ctx_new());
    if (context_)
        socket_.reset(zmq_socket(context_.get(), ZMQ_PUB));
    if (!socket_ ||
        zmq_setsockopt(socket_.get(), ZMQ_SNDHWM, &kSendLimit, sizeof kSendLimit) != 0 ||
        zmq_bind(socket_.get(), endpoint.c_str()) != 0) {
        error = zmq_strerror(zmq_errno());
        socket_.reset();
        return false;
    }
    return true;
}

void Publisher::publish(const std::string &payload)
{
    if (!socket_)
        return;
    // A PUB socket does not block; a full queue drops the message inside
    // ZeroMQ, and only a failed call is seen here.
    if (zmq_send(socket_.get(), kTopic, sizeof kTopic - 1, ZMQ_SNDMORE | ZMQ_DONTWAIT) < 0 ||
        zmq_send(socket_.get(), payload.data(), payload.size(), ZMQ_DONTWAIT) < 0) {
        dropped_++;
        return;
    }
    messages_++;
}

} // namespace iecwatch
