/*
 * Runs the single writer thread, which takes the oldest queued alert and writes its spool file. On
 * success it pops the alert and pauses. On a failed write it leaves the alert at the head and
 * waits to retry. When the prefix is too long for any name, it drops the alert. hurry and finish
 * share hurried_ and deadline_ms_ with the thread under mutex_ and wake it through wake_.
 * outage_failures_ belongs to the thread alone and links the outage and recovery reports.
 */
#include "spool/alert_writer.h"

#include "spool/spool_writer.h"
#include "timestamp.h"

#include "daemonkit/console.h"
#include "daemonkit/threads.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;

namespace
{

// Who was texted, about what, in which file: the one line per SMS that the
// log keeps (the line before it carries none of this).
void report_written(const QueuedAlert &alert, const std::string &file_name)
{
    // An empty source leaves the parentheses out.
    if (*alert.source)
        console_print(Stream::out, "SMS to %s (%s): %s\n", alert.recipient, alert.source,
                      file_name.c_str());
    else
        console_print(Stream::out, "SMS to %s: %s\n", alert.recipient, file_name.c_str());
}

} // namespace

AlertWriter::AlertWriter(AlertQueue &queue, DaemonStatus &status) : queue_(queue), status_(status)
{
}

AlertWriter::~AlertWriter()
{
    // A deadline of now makes the thread return at its next deadline check, leaving whatever is
    // still queued.
    if (running_)
        finish(now_ms());
}

bool AlertWriter::start()
{
    running_ = daemonkit::start_thread(thread_, [this] { run(); });
    return running_;
}

void AlertWriter::hurry()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hurried_ = true;
    }
    wake_.notify_all();
}

std::size_t AlertWriter::finish(int64_t deadline_ms)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hurried_ = true;
        deadline_ms_ = deadline_ms;
    }
    wake_.notify_all();
    // The deadline is set before the queue is closed, so the thread woken from wait_front already
    // sees it.
    queue_.close();
    if (running_) {
        thread_.join();
        running_ = false;
    }
    // This is read after the join, so it counts exactly what the thread left.
    return queue_.size();
}

bool AlertWriter::past_deadline() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return now_ms() >= deadline_ms_;
}

bool AlertWriter::pause(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // An unhurried wait ends early once hurry or finish sets hurried_; a hurried wait returns at
    // once.
    if (!hurried_)
        wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return hurried_; });
    return now_ms() < deadline_ms_;
}

bool AlertWriter::wait_to_retry()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate waits for hurried_ to change rather than to be true, so a retry that is
    // already hurried still waits the full kHurriedRetryMs.
    const bool hurried = hurried_;
    // A stop that begins meanwhile cuts the long wait short.
    wake_.wait_for(lock, std::chrono::milliseconds(hurried ? kHurriedRetryMs : kRetryMs),
                   [&] { return hurried_ != hurried; });
    return now_ms() < deadline_ms_;
}

void AlertWriter::report_outage(const QueuedAlert &alert, int error)
{
    status_.add(StatusCounter::write_failures);
    // Every failed attempt is counted, but only the first of an outage reports. After three
    // failures there is one error line and one set_error, then two silent counts.
    if (outage_failures_++ > 0)
        return;
    // The writer's own word for a file it could not create, once per outage
    // (no line feed: the next line begins with one).
    console_write(Stream::out, "Error!");
    char text[kLastErrorSize];
    snprintf(text, sizeof text, "spool write failed for %s: %s", alert.path_prefix,
             std::strerror(error));
    status_.set_error(text);
    console_print(Stream::err,
                  "Spool write failed (%s: %s); alerts stay queued and are retried every "
                  "second\n",
                  alert.path_prefix, std::strerror(error));
}

void AlertWriter::report_recovery()
{
    if (outage_failures_ == 0)
        return;
    char text[kLastErrorSize];
    const auto failures = static_cast<unsigned long long>(outage_failures_);
    snprintf(text, sizeof text, "spool writable again after %llu failed attempt%s", failures,
             daemonkit::plural(failures));
    status_.set_recovery(text);
    // The leading line feed ends the unterminated "Error!" written when the outage began.
    console_print(
        Stream::err, "\nSpool writable again after %llu failed attempt%s; %zu alert%s waiting\n",
        failures, daemonkit::plural(failures), queue_.size(), daemonkit::plural(queue_.size()));
    outage_failures_ = 0;
}

void AlertWriter::run()
{
    for (;;) {
        const QueuedAlert *alert = queue_.wait_front();
        // Null means the queue is closed and empty. Past the deadline, the thread returns with the
        // alert still queued.
        if (!alert || past_deadline())
            return;
        int error = 0;
        std::string file_name;
        switch (write_spool_file(alert->path_prefix, alert->recipient, alert->text, error,
                                 &file_name)) {
        case SpoolResult::written: {
            // This is called on every success but acts only after failures, and it resets the
            // outage count.
            report_recovery();
            console_write(Stream::out, "\n SMS file is created \n");
            report_written(*alert, file_name);
            queue_.pop(StatusCounter::files_written);
            if (!pause(kPauseMs))
                return;
            break;
        }
        case SpoolResult::failed: {
            report_outage(*alert, error);
            // The alert is not popped, so the same alert is tried again.
            if (!wait_to_retry())
                return;
            break;
        }
        case SpoolResult::unwritable: {
            // Trying again cannot help: the prefix is too long for any name.
            status_.add(StatusCounter::write_failures);
            status_.set_error("spool path prefix too long: alert dropped");
            console_print(Stream::err, "Spool path too long (%s): alert dropped\n",
                          alert->path_prefix);
            queue_.pop(StatusCounter::alerts_dropped);
            break;
        }
        }
    }
}
