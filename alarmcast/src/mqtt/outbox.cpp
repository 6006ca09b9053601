/*
 * Keeps alert payloads in a deque, oldest first; the first in_flight_ entries are the ones
 * published on the current connection and waiting for a PUBACK, each with a nonzero mid. push
 * appends or refuses once the limit is reached, next_unsent and mark_sent move the in-flight
 * boundary forward, acknowledge removes an entry by its mid, and connection_lost moves the
 * boundary back to zero so that everything is sent again. The persisted flag records which
 * payloads are already in the outbox file, so take_unpersisted returns only new lines.
 */
#include "mqtt/outbox.h"

#include "daemonkit/console.h"

#include <climits>

using daemonkit::console_print;
using daemonkit::Stream;

bool Outbox::push(std::string payload, bool persisted)
{
    if (entries_.size() >= limit_) {
        // Only the step from 0 prints, so a burst of 500 refused alerts gives one line; dropping_
        // counts the burst and dropped_ the whole run.
        if (dropping_++ == 0)
            console_print(Stream::err,
                          "MQTT outbox full (%zu alert%s waiting for the broker): new alerts are "
                          "not published until there is room\n",
                          entries_.size(), daemonkit::plural(entries_.size()));
        ++dropped_;
        return false;
    }
    // An accepted payload ends a dropping burst: its count is printed and dropping_ goes back to
    // 0.
    report_drop_end();
    OutboxEntry entry;
    entry.payload = std::move(payload);
    entry.persisted = persisted;
    entries_.push_back(std::move(entry));
    if (entries_.size() > high_water_)
        high_water_ = entries_.size();
    return true;
}

void Outbox::report_drop_end()
{
    if (dropping_ == 0)
        return;
    const auto dropped = static_cast<unsigned long long>(dropping_);
    console_print(Stream::err, "MQTT outbox has room again: %llu alert%s %s not published\n",
                  dropped, daemonkit::plural(dropped), daemonkit::was_were(dropped));
    dropping_ = 0;
}

OutboxEntry *Outbox::next_unsent()
{
    // Sent entries form the front of the outbox: they are sent in order and
    // all made unsent again when a connection ends.
    if (in_flight_ >= entries_.size())
        return nullptr;
    OutboxEntry &entry = entries_[in_flight_];
    // The entry at the boundary is returned only while it carries no id.
    return entry.mid == 0 ? &entry : nullptr;
}

std::vector<std::string> Outbox::peek_unsent(std::size_t count) const
{
    std::vector<std::string> payloads;
    // Starts at the boundary: with 3 in flight and count 2, entries 3 and 4 are copied.
    for (std::size_t i = in_flight_; i < entries_.size() && payloads.size() < count; ++i)
        payloads.push_back(entries_[i].payload);
    return payloads;
}

void Outbox::mark_next_sent(int mid, int64_t now_ms)
{
    if (OutboxEntry *entry = next_unsent())
        mark_sent(*entry, mid, now_ms);
}

void Outbox::mark_sent(OutboxEntry &entry, int mid, int64_t now_ms)
{
    entry.mid = mid;
    entry.sent_ms = now_ms;
    ++in_flight_;
}

Outbox::Ack Outbox::acknowledge(int mid)
{
    // 0 marks an unsent entry, so it can never name a waiting PUBLISH.
    if (mid == 0)
        return Ack::unknown;
    for (std::size_t i = 0; i < in_flight_ && i < entries_.size(); ++i) {
        if (entries_[i].mid == mid) {
            const bool persisted = entries_[i].persisted;
            // Erasing keeps the order, and the decrement keeps the boundary on the first unsent
            // entry: with 3 in flight, acknowledging entry 1 leaves the sent entries at 0 and 1.
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
            --in_flight_;
            return persisted ? Ack::removed_persisted : Ack::removed;
        }
    }
    return Ack::unknown;
}

void Outbox::connection_lost()
{
    // With every id cleared, a late PUBACK from the old connection gets Ack::unknown.
    for (OutboxEntry &entry : entries_)
        entry.mid = 0;
    in_flight_ = 0;
}

int64_t Outbox::oldest_sent_ms() const
{
    // With nothing in flight the result stays INT64_MAX, so a timeout check against it never
    // fires.
    int64_t oldest = INT64_MAX;
    for (std::size_t i = 0; i < in_flight_ && i < entries_.size(); ++i)
        oldest = std::min(oldest, entries_[i].sent_ms);
    return oldest;
}

std::vector<std::string> Outbox::take_unpersisted()
{
    std::vector<std::string> lines;
    for (OutboxEntry &entry : entries_) {
        if (!entry.persisted) {
            lines.push_back(entry.payload);
            // Marked while collecting, so the next call returns only entries pushed since this
            // one.
            entry.persisted = true;
        }
    }
    return lines;
}

std::vector<std::string> Outbox::payloads() const
{
    std::vector<std::string> lines;
    lines.reserve(entries_.size());
    // Every entry, sent or not, in order: the full contents for a rewrite of the file.
    for (const OutboxEntry &entry : entries_)
        lines.push_back(entry.payload);
    return lines;
}

void Outbox::mark_all_persisted()
{
    for (OutboxEntry &entry : entries_)
        entry.persisted = true;
}
