// Alert writer: the thread that takes alerts from the intake queue in order
// and writes one spool file for each, pausing 100 ms after each file as the
// SMS daemon expects. A spool that cannot take a file (missing, read-only or
// full directory) keeps the alert at the head of the queue: it is tried again
// every second until the spool takes it, the reason printed on standard error
// once per outage. At a stop, the writer stops pausing and writes what is left
// until a deadline.
#pragma once

#include "daemon_status.h"
#include "spool/alert_queue.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

class AlertWriter
{
  public:
    static constexpr int kPauseMs = 100;        // after each file
    static constexpr int kRetryMs = 1000;       // after a failed attempt
    static constexpr int kHurriedRetryMs = 100; // the same during a stop

    AlertWriter(AlertQueue &queue, DaemonStatus &status);
    ~AlertWriter(); // finishes at once if the thread still runs
    AlertWriter(const AlertWriter &) = delete;
    AlertWriter &operator=(const AlertWriter &) = delete;

    // Starts the thread; false (errno set) when it cannot be created.
    bool start();
    // From now on no pause between files (a stop has begun).
    void hurry();
    // Closes the queue and lets the thread write what is queued, without
    // pauses, until the queue is empty or `deadline_ms` (now_ms clock) has
    // passed; then joins it. Returns the alerts left unwritten. Without a
    // running thread, returns what is queued.
    std::size_t finish(int64_t deadline_ms);

    // The thread's loop; returns when the queue is closed and empty, or at
    // the deadline. Public for tests, which may run it on a thread of their
    // own.
    void run();

  private:
    // Waits `ms` unless hurried (or hurried meanwhile); false once the
    // deadline has passed.
    bool pause(int ms);
    // Waits before the next attempt after a failure: kRetryMs, or
    // kHurriedRetryMs during a stop; false once the deadline has passed.
    bool wait_to_retry();
    bool past_deadline() const;
    void report_outage(const QueuedAlert &alert, int error);
    void report_recovery();

    AlertQueue &queue_;
    DaemonStatus &status_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool hurried_ = false;
    int64_t deadline_ms_ = INT64_MAX;
    std::thread thread_;
    bool running_ = false;
    // Writer thread only.
    uint64_t outage_failures_ = 0; // failed attempts of the current outage; 0 while none
};
