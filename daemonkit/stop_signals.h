// Stop signals (SIGINT, SIGTERM) of a daemon built on uloop, and the bound
// on the blocking waits that a stop must be able to cut.
//
// A stop ends the event loop, also when it arrives during the start-up before
// the loop runs (uloop_run forgets a uloop_end that came before it), and also
// while the main thread waits in a synchronous call guarded by BoundedWait.
// The state here is process-wide because signal handlers can reach nothing
// else.
#pragma once

namespace daemonkit
{

// Installs the handlers. Call it before uloop_init, which then keeps them,
// and before any other thread starts.
void install_stop_signals();

// Lets the event loop see a stop, also one that came before it ran. Call it
// after uloop_init.
void watch_stop_signals();

// True once SIGINT or SIGTERM has arrived.
bool stop_requested();

// Every other thread of the daemon is started with daemonkit::start_thread
// (threads.h), which blocks the stop signals and SIGALRM in it.

// While alive, bounds a blocking wait on a socket that the calling (main)
// thread makes through a library that has no time limit of its own (libubus'
// synchronous calls): when `limit_ms` has passed, or a stop signal arrives,
// the socket whose descriptor `*socket_fd` holds at that moment is shut down,
// which ends the wait with a connection failure. `*socket_fd` is read again
// at that moment (a reconnect may replace the socket); below 0 nothing is
// shut down. One at a time; not nested.
class BoundedWait
{
  public:
    BoundedWait(const int *socket_fd, int limit_ms);
    ~BoundedWait();
    BoundedWait(const BoundedWait &) = delete;
    BoundedWait &operator=(const BoundedWait &) = delete;

    // True when the limit or a stop cut the wait.
    bool cut() const;
};

} // namespace daemonkit
