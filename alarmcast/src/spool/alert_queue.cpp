/*
 * Keeps alerts in a singly linked FIFO under one mutex: producers add them with push (directly or
 * through push_each, push_recipients and hand_over), and the writer thread reads the oldest with
 * wait_front or front and removes it with pop. Each alert is one malloc block that holds both its
 * record and its texts. The size, bounded size, per-origin pending, high water and drop-run
 * counters change only under the mutex, so every reader sees them consistently.
 */
#include "spool/alert_queue.h"

#include "spool/spool_writer.h"

#include "daemonkit/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace
{

// The record and its three texts in one block.
QueuedAlert *make_alert(AlertOrigin origin, const char *path_prefix, const char *recipient,
                        const char *text, const char *source)
{
    // Each size includes the terminating NUL. With a 10-character prefix, a 12-character
    // recipient, a 100-character text and an empty source, the block is sizeof(QueuedAlert) + 11 +
    // 13 + 101 + 1 = 126 bytes beyond the record.
    const std::size_t prefix_size = std::strlen(path_prefix) + 1;
    const std::size_t recipient_size = std::strlen(recipient) + 1;
    const std::size_t text_size = std::strlen(text) + 1;
    const std::size_t source_size = std::strlen(source) + 1;
    void *block =
        std::malloc(sizeof(QueuedAlert) + prefix_size + recipient_size + text_size + source_size);
    if (!block)
        return nullptr;
    // The texts follow the record in the order prefix, recipient, text, source. The record holds
    // only pointers and an enum, so pop and the destructor release the block with std::free and
    // run no destructor.
    char *texts = static_cast<char *>(block) + sizeof(QueuedAlert);
    char *const copied_recipient = texts + prefix_size;
    char *const copied_text = copied_recipient + recipient_size;
    char *const copied_source = copied_text + text_size;
    std::memcpy(texts, path_prefix, prefix_size);
    std::memcpy(copied_recipient, recipient, recipient_size);
    std::memcpy(copied_text, text, text_size);
    std::memcpy(copied_source, source, source_size);
    return new (block)
        QueuedAlert{nullptr, texts, origin, copied_recipient, copied_text, copied_source};
}

bool is_bounded(AlertOrigin origin)
{
    // push skips the limit check for Modbus alerts, so only a failed allocation can drop one.
    return origin != AlertOrigin::modbus;
}

} // namespace

AlertQueue::AlertQueue(std::size_t limit, DaemonStatus &status)
    : limit_(limit ? limit : kDefaultQueueLimit), status_(status)
{
}

AlertQueue::~AlertQueue()
{
    while (head_) {
        QueuedAlert *next = head_->next;
        std::free(head_);
        head_ = next;
    }
}

bool AlertQueue::push(AlertOrigin origin, const char *path_prefix, const char *recipient,
                      const char *text, const char *source)
{
    std::unique_lock<std::mutex> lock(mutex_);
    QueuedAlert *alert = nullptr;
    // Full means bounded_size_ has reached limit_. With limit 2000 and 2000 IEC or test alerts
    // waiting, a new IEC alert is refused while a Modbus alert is still built. A failed malloc
    // takes the same drop path.
    if (!is_bounded(origin) || bounded_size_ < limit_)
        alert = make_alert(origin, path_prefix, recipient, text, source ? source : "");
    if (!alert) {
        // Only the first drop of a run prints a line and sets the error. Later drops are only
        // counted until report_drop_summary_locked resets dropping_.
        if (dropping_++ == 0) {
            daemonkit::console_print(daemonkit::Stream::err,
                                     "Alert queue full (%zu alert%s waiting): new alerts are "
                                     "dropped until there is room\n",
                                     size_, daemonkit::plural(size_));
            status_.set_error("alert queue full: new alerts dropped");
        }
        status_.add(StatusCounter::alerts_dropped);
        return false;
    }
    if (tail_)
        tail_->next = alert;
    else
        head_ = alert;
    tail_ = alert;
    ++size_;
    if (is_bounded(origin))
        ++bounded_size_;
    ++pending_[static_cast<int>(origin)];
    if (size_ > high_water_)
        high_water_ = size_;
    // The lock is released first, so the woken writer does not block on it.
    lock.unlock();
    ready_.notify_one();
    return true;
}

std::size_t AlertQueue::push_each(AlertOrigin origin, const char *path_prefix,
                                  const Recipients &recipients, const char *text,
                                  const char *source)
{
    std::size_t queued = 0;
    for_each_usable(recipients, [&](const char *recipient) {
        // push returns a bool, so each queued alert adds 1.
        queued += push(origin, path_prefix, recipient, text, source);
    });
    return queued;
}

std::size_t AlertQueue::push_recipients(AlertOrigin origin, const char *path_prefix,
                                        const char *recipient_list, const char *text)
{
    return push_each(origin, path_prefix, split_recipients(recipient_list ? recipient_list : ""),
                     text);
}

// Runs with mutex_ held. It prints the run's total once and ends the run, so the next drop prints
// a new start line.
void AlertQueue::report_drop_summary_locked()
{
    if (dropping_ == 0)
        return;
    const auto dropped = static_cast<unsigned long long>(dropping_);
    daemonkit::console_print(daemonkit::Stream::err,
                             "Alert queue has room again: %llu alert%s %s dropped while it was "
                             "full\n",
                             dropped, daemonkit::plural(dropped), daemonkit::was_were(dropped));
    dropping_ = 0;
}

const QueuedAlert *AlertQueue::wait_front()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // After close, this still returns the remaining alerts one by one, then null.
    ready_.wait(lock, [this] { return head_ || closed_; });
    return head_;
}

const QueuedAlert *AlertQueue::front()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return head_;
}

void AlertQueue::pop(std::optional<StatusCounter> counted)
{
    std::unique_lock<std::mutex> lock(mutex_);
    QueuedAlert *alert = head_;
    if (!alert)
        return;
    if (counted)
        status_.add(*counted);
    head_ = alert->next;
    if (!head_)
        tail_ = nullptr;
    --size_;
    if (is_bounded(alert->origin))
        --bounded_size_;
    // With limit 2000, the end of a drop run is reported once at most 1000 bounded alerts wait;
    // with limit 1, only once none does.
    if (bounded_size_ <= limit_ / 2)
        report_drop_summary_locked();
    // For example, when the last Modbus alert is popped, pending falls from 1 to 0; if Modbus is
    // the watched origin and an eventfd is set, 1 is written to it after the lock is released.
    const bool drained = --pending_[static_cast<int>(alert->origin)] == 0 &&
                         alert->origin == drained_origin_ && drained_fd_ >= 0;
    const int fd = drained_fd_;
    lock.unlock();
    std::free(alert);
    if (drained) {
        const uint64_t one = 1;
        if (write(fd, &one, sizeof one) < 0) {
            // Counter full: the owner has a wake-up waiting already.
        }
    }
}

void AlertQueue::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        report_drop_summary_locked();
    }
    // notify_all wakes the writer blocked in wait_front, so it sees closed_.
    ready_.notify_all();
}

std::size_t AlertQueue::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

std::size_t AlertQueue::high_water() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return high_water_;
}

AlertQueue::Counts AlertQueue::counters() const
{
    // The same order as push() and pop(): the queue's lock, then the status'.
    std::lock_guard<std::mutex> lock(mutex_);
    return {status_.snapshot(), size_, high_water_};
}

std::size_t AlertQueue::pending(AlertOrigin origin) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_[static_cast<int>(origin)];
}

void AlertQueue::notify_drained(AlertOrigin origin, int eventfd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    drained_origin_ = origin;
    // drained_origin_ starts as AlertOrigin::count, which no alert carries, and an fd of -1
    // disables the write in pop.
    drained_fd_ = eventfd;
}

std::size_t hand_over(const AlertSink &sink, const char *path_prefix, const Recipients &recipients,
                      const char *text, AlertNote *note, const char *source)
{
    if (!sink.tap || !note)
        return sink.queue.push_each(sink.origin, path_prefix, recipients, text, source);
    note->recipients.clear();
    for_each_usable(recipients, [&](const char *recipient) {
        if (sink.queue.push(sink.origin, path_prefix, recipient, text, source))
            note->recipients.emplace_back(recipient);
    });
    note->test = sink.origin == AlertOrigin::test;
    // The tap hears of the alert only when at least one recipient was queued; refused recipients
    // stay out of the note.
    if (!note->recipients.empty())
        sink.tap->alert_handed_over(*note);
    return note->recipients.size();
}
