// The main loop's side of acknowledgement: once a second, smstools3's
// incoming folder is read for replies (ack/incoming_folder.h) and the
// escalation steps that are due go out (AckDesk::escalate_due).
#pragma once

#include "ack/ack_desk.h"
#include "ack/incoming_folder.h"

#include "daemonkit/timer.h"

#include <functional>

class ReplyWatch
{
  public:
    static constexpr int kIntervalMs = 1000;

    // `desk` must outlive the watch; `wall_ms` is the clock that tells
    // settled files (now_ms in the daemon).
    ReplyWatch(AckDesk &desk, std::function<int64_t()> wall_ms);
    ReplyWatch(const ReplyWatch &) = delete;
    ReplyWatch &operator=(const ReplyWatch &) = delete;

    // Runs the first round now and arms the timer.
    void start();
    void stop() { timer_.cancel(); }

  private:
    void round();

    AckDesk &desk_;
    const std::function<int64_t()> wall_ms_;
    IncomingFolder folder_;
    daemonkit::Timer timer_{[this] { round(); }};
};
