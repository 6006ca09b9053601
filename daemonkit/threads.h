// The one way a daemon starts a thread. Stop signals (SIGINT, SIGTERM) and
// SIGALRM must reach the main thread, whose event loop they end and whose
// bounded waits they cut (stop_signals.h): every other thread starts with
// them blocked.
#pragma once

#include <csignal>
#include <functional>
#include <thread>

namespace daemonkit
{

// While it lives, the calling thread has the stop signals blocked; a thread
// made meanwhile starts with them blocked. The mask before is restored.
class SignalsBlocked
{
  public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

  private:
    sigset_t before_;
};

// Starts `body` on `thread`, which must hold no thread. The new thread has
// the stop signals blocked from its first instruction on; the caller's own
// signal mask is left as it was. False, with errno set, when no thread can be
// made (`thread` then holds none).
bool start_thread(std::thread &thread, std::function<void()> body);

} // namespace daemonkit
