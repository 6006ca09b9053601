/*
 * On each timer tick, scans the incoming folder and passes each file to the desk, sends the
 * escalation steps that are due, then rearms the timer for kIntervalMs.
 */
#include "ack/reply_watch.h"

ReplyWatch::ReplyWatch(AckDesk &desk, std::function<int64_t()> wall_ms)
    : desk_(desk), wall_ms_(std::move(wall_ms)),
      folder_(desk.settings().incoming_path, desk.settings().handled_path)
{
}

void ReplyWatch::start()
{
    round();
}

void ReplyWatch::round()
{
    folder_.scan(
        [this](std::string_view file) {
            // Only an acknowledged reply counts as handled; any other outcome leaves the file in
            // the incoming folder.
            return desk_.take_reply(file) == ReplyOutcome::acknowledged;
        },
        wall_ms_());
    desk_.escalate_due();
    timer_.set(kIntervalMs);
}
