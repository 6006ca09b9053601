// Intake queue of alarmcast. Alerts wait here between the paths that build
// them and the alert writer thread (alert_writer.h), which writes one spool
// file at a time and pauses 100 ms after each. The producers never wait for
// the spool: the IEC subscriber keeps draining ZeroMQ however slow the
// writing is.
//
// Unit: one queued alert is one SMS file still to be written: the spool path
// prefix, one recipient and the alert text (timestamp included, taken when
// the event was received). push_recipients() splits a recipient list into
// alerts. Each alert costs one heap block: a 20-byte record (32-bit target)
// plus its prefix, recipient and text.
//
// Bound: at most limit() alerts of the IEC path and the test method wait at
// once (UCI option `queue_limit` of the `alarmcast` section, default
// kDefaultQueueLimit). Drop rule: when the queue is full, the NEW alert is
// dropped and the alerts already waiting are kept. They are older, they go out
// in the order they arrived, and the first alerts of an incident usually name
// its cause, the later ones its consequences. Every dropped alert is counted
// (StatusCounter::alerts_dropped); one line goes to standard error when
// dropping starts and one summary line when it has ended: once the queue has
// shrunk to half its bound (or is closed). In between, alerts
// are taken whenever there is room, so under an endless flood the queue stays
// full, the writer takes one alert every 100 ms, and no further line is
// printed.
//
// Alerts of the Modbus path are never dropped and do not count against the
// bound: the poller asks for the next notification only once the alerts of
// the previous one are all written (pending(AlertOrigin::modbus) == 0, with a
// wake-up on the descriptor given to notify_drained()), so at most one
// notification's alerts (at most 260, the recipients of a 519-character
// list) wait beyond the bound.
//
// Threads: push() and push_recipients() from any thread; front(), pop() and
// the waits from the one writer thread only. The front alert stays valid
// until that thread pops it.
#pragma once

#include "daemon_status.h"
#include "recipients.h"
#include "spool/alert_tap.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

// Sized for a router with 64 MiB of RAM: 2,000 alerts of the longest kind
// (1,079-character text, 199-character recipient) take about 2.7 MiB; typical
// alerts of 150 characters about 0.4 MiB. At the writer's 10 files a second
// this is more than three minutes of backlog.
constexpr std::size_t kDefaultQueueLimit = 2000;

enum class AlertOrigin : uint8_t { iec, modbus, test, count };

// One alert waiting to be written. Its texts are copies in the same heap
// block.
struct QueuedAlert {
    QueuedAlert *next;
    const char *path_prefix;
    AlertOrigin origin;
    const char *recipient;
    const char *text;
    const char *source; // what the alert is about, for the log: "rule NAME", "device ID"
};

class AlertQueue
{
  public:
    AlertQueue(std::size_t limit, DaemonStatus &status);
    ~AlertQueue(); // frees what is still queued (not written, not counted)
    AlertQueue(const AlertQueue &) = delete;
    AlertQueue &operator=(const AlertQueue &) = delete;

    // Queues one alert (copies of the texts). Returns false when the alert was
    // dropped (queue full, or no memory); counted then.
    // `source` names what the alert is about in the line of the written file.
    bool push(AlertOrigin origin, const char *path_prefix, const char *recipient, const char *text,
              const char *source = "");
    // Queues one alert per usable recipient (for_each_usable of
    // spool_writer.h); returns how many were queued.
    std::size_t push_each(AlertOrigin origin, const char *path_prefix, const Recipients &recipients,
                          const char *text, const char *source = "");
    // The same for the items of `recipient_list` (split_recipients).
    std::size_t push_recipients(AlertOrigin origin, const char *path_prefix,
                                const char *recipient_list, const char *text);

    // Writer side. The oldest alert, waiting for one until the queue is
    // closed; null once it is closed and empty.
    const QueuedAlert *wait_front();
    // The oldest alert, or null, without waiting.
    const QueuedAlert *front();
    // Removes the oldest alert (after it was written or given up) and, when
    // `counted` is given, adds one to that counter in the same step: a status
    // read through counters() then never sees the alert both waiting and
    // written (or dropped), nor neither.
    void pop(std::optional<StatusCounter> counted = std::nullopt);
    // Ends the waiting: wait_front() returns what is left, then null.
    void close();

    std::size_t size() const;
    std::size_t high_water() const;
    // The daemon's counters with the queue's size and high water, all of one
    // instant, so that written + waiting + dropped adds up at every read.
    struct Counts {
        StatusSnapshot status;
        std::size_t size;
        std::size_t high_water;
    };
    Counts counters() const;
    std::size_t limit() const { return limit_; }
    std::size_t pending(AlertOrigin origin) const;

    // Whenever pop() leaves no alert of `origin`, 1 is written to `eventfd`
    // (an eventfd the owner watches in its event loop).
    void notify_drained(AlertOrigin origin, int eventfd);

  private:
    void report_drop_summary_locked();

    const std::size_t limit_;
    DaemonStatus &status_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    QueuedAlert *head_ = nullptr;
    QueuedAlert *tail_ = nullptr;
    std::size_t size_ = 0;
    std::size_t bounded_size_ = 0; // alerts that count against the limit
    std::size_t high_water_ = 0;
    std::size_t pending_[static_cast<int>(AlertOrigin::count)] = {};
    uint64_t dropping_ = 0; // alerts dropped since dropping started; 0 while not
    bool closed_ = false;
    AlertOrigin drained_origin_ = AlertOrigin::count;
    int drained_fd_ = -1;
};

class RecipientGroups;

// Where an alert path hands its alerts: the queue, the counters, which path
// it is, who else hears of each alert (the MQTT uplink; null: nobody), and
// the recipient groups that "@name" in a recipient list names (null: none
// configured).
struct AlertSink {
    AlertQueue &queue;
    DaemonStatus &status;
    AlertOrigin origin;
    AlertTap *tap = nullptr;
    const RecipientGroups *groups = nullptr;
};

// Queues `text` for every usable recipient of `recipients` (one alert each,
// in order, as push_each), then tells the sink's tap about the alert with
// the recipients that were queued. `note` describes the alert for the tap
// (the caller fills it only when the sink has a tap; null otherwise); its
// recipients are set here. Returns the alerts queued.
std::size_t hand_over(const AlertSink &sink, const char *path_prefix, const Recipients &recipients,
                      const char *text, AlertNote *note, const char *source = "");
