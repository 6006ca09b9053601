/*
 * Tracks the general interrogations of one station as one record per common address, updated
 * through may_send, sent and reply. A reply goes to the record of its own common address while
 * that record is running. Otherwise, when a broadcast is running, the reply counts toward that
 * broadcast's confirmed and ended lists. interrupted marks every running record when the
 * connection closes. Records are only added, never removed, so the vector holds one entry for each
 * distinct common address ever sent to.
 */
#include "interrogation.h"

#include <telvane/cs104_asdu_reader.h>

#include <algorithm>
#include <iterator>

namespace iecwatch
{

namespace
{

// Indexed by the enum's value, in the enum's order; the static_assert fails to compile if a result
// is added to the enum without a name here.
constexpr const char *result_names[] = {"none",     "sent",     "confirmed",
                                        "complete", "rejected", "interrupted"};
static_assert(std::size(result_names) == static_cast<std::size_t>(CommandResult::COUNT));

bool contains(const std::vector<int> &list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

void add(std::vector<int> &list, int value)
{
    if (!contains(list, value))
        list.push_back(value);
}

} // namespace

const char *command_result_name(CommandResult result)
{
    // `result` must be below COUNT; there is no bounds check on the index.
    return result_names[static_cast<std::size_t>(result)];
}

bool unfinished(CommandResult result)
{
    // Only sent and confirmed are running; none and the three end states are not.
    return result == CommandResult::sent || result == CommandResult::confirmed;
}

// The mutable twin of find, used by the methods that change a record.
Interrogation *Interrogations::entry(int common_address)
{
    for (Interrogation &i : interrogations_)
        if (i.common_address == common_address)
            return &i;
    return nullptr;
}

const Interrogation *Interrogations::find(int common_address) const
{
    for (const Interrogation &i : interrogations_)
        if (i.common_address == common_address)
            return &i;
    return nullptr;
}

// A refused send is counted in skipped_ and leaves the record untouched.
bool Interrogations::may_send(int common_address)
{
    const Interrogation *last = find(common_address);
    if (last && unfinished(last->result)) {
        skipped_++;
        return false;
    }
    return true;
}

// A repeat send reuses the existing record, keeping its place in the order, and clears the
// broadcast lists so a new broadcast starts counting from nothing.
void Interrogations::sent(int common_address, int64_t time)
{
    Interrogation *entry = this->entry(common_address);
    if (!entry) {
        interrogations_.emplace_back();
        entry = &interrogations_.back();
        entry->common_address = common_address;
    }
    entry->result = CommandResult::sent;
    entry->time = time;
    entry->confirmed.clear();
    entry->ended.clear();
}

Interrogation *Interrogations::running_broadcast()
{
    Interrogation *broadcast = entry(CS104_BROADCAST_ADDRESS);
    return broadcast && unfinished(broadcast->result) ? broadcast : nullptr;
}

Interrogations::Outcome Interrogations::reply(int common_address, int cause, bool negative)
{
    Interrogation *entry = this->entry(common_address);
    // A running record of the replying address takes precedence. Only when it is missing or
    // finished does a running broadcast take the reply. For example, while a broadcast runs, an
    // ACT_CON from address 7, whose own interrogation completed earlier, counts toward the
    // broadcast.
    if (!entry || !unfinished(entry->result)) {
        if (Interrogation *broadcast = running_broadcast();
            broadcast && common_address != CS104_BROADCAST_ADDRESS)
            return broadcast_reply(*broadcast, common_address, cause, negative);
    }
    if (!entry || !unfinished(entry->result))
        return {Change::unmatched, common_address};
    // A negative reply rejects whatever the cause is.
    if (negative) {
        entry->result = CommandResult::rejected;
        return {Change::rejected, common_address};
    }
    // ACT_CON only moves sent to confirmed; a repeated ACT_CON falls through and gives
    // Change::none.
    if (cause == CS104_COT_ACTIVATION_CON && entry->result == CommandResult::sent) {
        entry->result = CommandResult::confirmed;
        return {Change::confirmed, common_address};
    }
    // Termination completes the record whether or not a confirmation came first.
    if (cause == CS104_COT_ACTIVATION_TERMINATION) {
        entry->result = CommandResult::complete;
        return {Change::complete, common_address};
    }
    return {Change::none, common_address};
}

// A broadcast ends when every common address that confirmed it has ended;
// it is complete when one of them terminated, rejected when all refused.
Interrogations::Outcome Interrogations::broadcast_reply(Interrogation &broadcast,
                                                        int common_address, int cause,
                                                        bool negative)
{
    // Every outcome names the broadcast address as its target, not the replying address.
    const int target = CS104_BROADCAST_ADDRESS;
    if (negative) {
        // A refusal only ends the address; it does not count as a confirmation.
        add(broadcast.ended, common_address);
    } else if (cause == CS104_COT_ACTIVATION_CON) {
        add(broadcast.confirmed, common_address);
        // A confirmation returns at once without the all-ended check, so the broadcast stays
        // running.
        broadcast.result = CommandResult::confirmed;
        return {Change::confirmed, target};
    } else if (cause == CS104_COT_ACTIVATION_TERMINATION) {
        add(broadcast.confirmed, common_address);
        add(broadcast.ended, common_address);
    } else {
        return {Change::none, target};
    }
    // Example: confirmed holds {1, 2} and ended holds {1}; a termination from 2 makes ended {1,
    // 2}, so the broadcast is complete. If an address outside confirmed ends, nothing changes.
    const bool all_ended = std::all_of(broadcast.confirmed.begin(), broadcast.confirmed.end(),
                                       [&](int ca) { return contains(broadcast.ended, ca); });
    if (!all_ended)
        return {Change::none, target};
    // When only refusals arrived, confirmed is empty, so all_of on it is true and the broadcast
    // counts as rejected.
    if (broadcast.confirmed.empty()) {
        broadcast.result = CommandResult::rejected;
        return {Change::rejected, target};
    }
    broadcast.result = CommandResult::complete;
    return {Change::complete, target};
}

void Interrogations::interrupted()
{
    // Finished records keep their result; only sent and confirmed become interrupted.
    for (Interrogation &i : interrogations_)
        if (unfinished(i.result))
            i.result = CommandResult::interrupted;
}

} // namespace iecwatch
