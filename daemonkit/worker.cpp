/*
 * Runs a body on a pthread whose stack size is fixed at construction, and lets the owner stop the
 * thread and join it either without limit or by a deadline. ended_ gives the deadline wait a
 * signal to watch, which pthread_join itself cannot offer.
 */
#include "worker.h"

#include "threads.h"

#include <cerrno>
#include <climits>

namespace daemonkit
{
namespace
{

// Instrumented code takes several times the stack of the same code
// uninstrumented.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackFactor = 8;
#else
constexpr std::size_t kStackFactor = 1;
#endif

} // namespace

// Under a sanitizer a request of 64 KiB becomes 512 KiB.
Worker::Worker(std::size_t stack_bytes) : stack_bytes_(stack_bytes * kStackFactor) {}

Worker::~Worker()
{
    if (!running())
        return;
    request_stop();
    pthread_join(thread_, nullptr);
}

void *Worker::entry(void *self)
{
    Worker &worker = *static_cast<Worker *>(self);
    worker.body_(worker.stop_);
    // Fired only after the body has returned, so when join_until sees it, the pthread_join that
    // follows has no body left to wait for.
    worker.ended_.request();
    return nullptr;
}

bool Worker::start(Body body)
{
    if (started_)
        return false;
    body_ = std::move(body);
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error == 0) {
        const std::size_t minimum = PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attributes, stack_bytes_ < minimum ? minimum : stack_bytes_);
        const SignalsBlocked blocked;
        error = pthread_create(&thread_, &attributes, &Worker::entry, this);
        pthread_attr_destroy(&attributes);
    }
    if (error != 0) {
        // The pthread calls return their error instead of setting errno, so it is copied for the
        // caller.
        errno = error;
        return false;
    }
    started_ = true;
    return true;
}

bool Worker::join_until(StopEvent::Clock::time_point deadline)
{
    if (!running())
        return true;
    request_stop();
    if (!ended_.wait_until(deadline))
        return false;
    pthread_join(thread_, nullptr);
    joined_ = true;
    return true;
}

} // namespace daemonkit
