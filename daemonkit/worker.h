// A daemon's thread other than the main one: started with the stop signals
// blocked (they belong to the main thread, whose event loop they end), on a
// stack sized for what it does, handed a StopEvent that all its waits
// watch, and joined by a deadline on the monotonic clock. The owner of a
// Worker is made in main (or in the daemon's class) and outlives it.
#pragma once

#include "stop_event.h"

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace daemonkit
{

class Worker
{
  public:
    using Body = std::function<void(const StopEvent &)>;

    // `stack_bytes`: what the thread's deepest call needs, with room to
    // spare (its buffers, the console's 2 KiB line, libc). musl gives a
    // thread 128 KiB unless told; glibc reserves 8 MiB.
    explicit Worker(std::size_t stack_bytes);
    // Stops the thread and waits for it, however long that takes.
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Runs `body` on a new thread. False, with errno set, when no thread
    // can be made. One start per Worker.
    bool start(Body body);
    // Asks the thread to end: its StopEvent fires.
    void request_stop() { stop_.request(); }
    const StopEvent &stop_event() const { return stop_; }

    // Requests the stop and waits until the thread has ended or `deadline`
    // has passed. True when it has ended (or never started); false when it
    // is still running, which the destructor then waits for.
    bool join_until(StopEvent::Clock::time_point deadline);
    bool join_for(StopEvent::Clock::duration limit)
    {
        return join_until(StopEvent::Clock::now() + limit);
    }

    bool running() const { return started_ && !joined_; }

  private:
    static void *entry(void *self);

    std::size_t stack_bytes_;
    Body body_;
    StopEvent stop_;
    // Fired by the thread as its last act.
    StopEvent ended_;
    pthread_t thread_{};
    bool started_ = false;
    bool joined_ = false;
};

} // namespace daemonkit
