// The commands a station is sent (clock synchronisation, general
// interrogation per common address) and what its replies change.
#include "clock.h"
#include "station.h"

#include <algorithm>

namespace iecwatch
{

// Runs when the link reports that data transfer started. It prints the run of failed connects and
// resets it, publishes the link as up, marks a clock synchronisation due when one is configured,
// queues an interrogation of the configured common address and arms both repeat timers. Nothing is
// sent here; send_due_commands does the sending.
void Station::data_transfer_started()
{
    phase_ = LinkPhase::active;
    if (failed_connects_in_row_ > 0)
        print("connected after %llu failed attempts",
              static_cast<unsigned long long>(failed_connects_in_row_));
    else
        print("connected");
    // The reset comes only after the message above, because that message needs the length of the
    // run of failures.
    failed_connects_in_row_ = 0;
    print("data transfer started");
    publish_link(true, nullptr);
    // Sent once the link call that brought STARTDT con has returned.
    clock_sync_due_ = config_.clock_sync;
    queue_interrogation(config_.common_address);
    // An interval of 0 arms no timer, so clock synchronisation then happens only at each start of
    // data transfer. The interval is multiplied by 1000, so 3600 gives 3600000.
    if (config_.clock_sync && config_.clock_sync_interval > 0)
        clock_sync_timer_.set(config_.clock_sync_interval * 1000);
    // gi_interval defaults to 0, which leaves only the interrogation queued above.
    if (config_.gi_interval > 0)
        interrogation_timer_.set(config_.gi_interval * 1000);
}

// One is sent to `common_address` as soon as the window lets it, unless one
// to it is still running (which the status counts as skipped).
void Station::queue_interrogation(int common_address)
{
    // An address already waiting in the queue is left alone and is not counted as skipped, because
    // may_send is never asked about it.
    if (std::find(interrogations_due_.begin(), interrogations_due_.end(), common_address) !=
        interrogations_due_.end())
        return;
    // may_send refuses while the last interrogation to this address still runs, and each refusal
    // raises the count that skipped() returns.
    if (interrogations_.may_send(common_address))
        interrogations_due_.push_back(common_address);
    // The count is copied on every call, so the status shows it even when nothing was queued.
    counters_.gi_skipped = interrogations_.skipped();
}

// Ends every command in flight when the link goes away. Running interrogation records become
// interrupted and nothing stays queued. Station results that are still unfinished read interrupted
// instead of waiting for replies that can no longer come.
void Station::commands_interrupted()
{
    interrogations_.interrupted();
    interrogations_due_.clear();
    clock_sync_due_ = false;
    if (unfinished(counters_.gi_result))
        counters_.gi_result = CommandResult::interrupted;
    if (unfinished(counters_.clock_sync_result))
        counters_.clock_sync_result = CommandResult::interrupted;
}

// Sends what is due, as far as the link's window allows: the clock synchronisation first, then
// queued interrogations. Outside the active phase it returns at once, so after_link_call is not
// reached either.
void Station::send_due_commands()
{
    if (phase_ != LinkPhase::active)
        return;
    const uint64_t now = monotonic_ms();
    if (clock_sync_due_ && CS104_Link_canSend(link_.get())) {
        uint8_t asdu[CS104_MAX_ASDU_SIZE];
        // The wall clock gives the time that is sent to the station; now, from the monotonic
        // clock, is only passed on to the link.
        const int64_t wall = wall_clock_ms();
        sCP56Time2a time{};
        CP56Time2a_setFromMsTimestamp(&time, static_cast<uint64_t>(wall));
        const int size = CS104_ASDU_writeClockSync(asdu, config_.originator_address,
                                                   config_.common_address, &time);
        // When the send fails the flag stays set, so the next call tries again. Meanwhile the
        // check below holds interrogations back.
        if (CS104_Link_sendASDU(link_.get(), asdu, size, now)) {
            clock_sync_due_ = false;
            // Milliseconds become seconds for the status, so 12345 becomes 12.
            counters_.clock_sync_time = wall / 1000;
            counters_.clock_sync_result = CommandResult::sent;
            // The timer restarts from the actual send, not from the start of data transfer.
            if (config_.clock_sync_interval > 0)
                clock_sync_timer_.set(config_.clock_sync_interval * 1000);
        }
    }
    // Interrogations go out only after the clock synchronisation has gone, so on the link it
    // always comes before them.
    if (!clock_sync_due_)
        send_due_interrogations(now);
    after_link_call(CS104_CLOSE_NONE);
}

// Drains the queue in order while the window has room. An entry is removed only once the link has
// taken its ASDU, so a failed send leaves it at the front for the next call. Each sent
// interrogation is recorded in interrogations_ with its time in seconds. Only the configured
// common address also updates the station's gi_time and gi_result.
void Station::send_due_interrogations(uint64_t now)
{
    while (!interrogations_due_.empty() && CS104_Link_canSend(link_.get())) {
        const int common_address = interrogations_due_.front();
        uint8_t asdu[CS104_MAX_ASDU_SIZE];
        const int size =
            CS104_ASDU_writeInterrogation(asdu, CS104_COT_ACTIVATION, config_.originator_address,
                                          common_address, CS104_QOI_STATION);
        if (!CS104_Link_sendASDU(link_.get(), asdu, size, now))
            return;
        interrogations_due_.erase(interrogations_due_.begin());
        const int64_t time = wall_clock_ms() / 1000;
        interrogations_.sent(common_address, time);
        if (common_address == config_.common_address) {
            counters_.gi_time = time;
            counters_.gi_result = CommandResult::sent;
        }
    }
}

// Replies of type C_IC_NA_1 go to interrogation_reply; every other reply passed here is taken as
// the answer to the clock synchronisation.
void Station::command_reply(const CS104_ASDUView &view)
{
    if (view.typeId == C_IC_NA_1) {
        interrogation_reply(view);
        return;
    }
    CommandResult &result = counters_.clock_sync_result;
    // A negative reply is logged with its cause name, or with "unnamed cause" when the library has
    // no name for it.
    if (view.negative) {
        result = CommandResult::rejected;
        print("clock synchronisation rejected (%s)",
              CS104_Cause_getName(view.cause) ? CS104_Cause_getName(view.cause) : "unnamed cause");
        return;
    }
    // Positive replies with any other cause leave the result as it is.
    if (view.cause == CS104_COT_ACTIVATION_CON)
        result = CommandResult::confirmed;
}

// Interrogations::reply decides which record a reply belongs to, its own common address or a
// running broadcast, and what changed. The station's gi_result follows the record of the
// configured address. Only completion and rejection are logged.
void Station::interrogation_reply(const CS104_ASDUView &view)
{
    const Interrogations::Outcome outcome =
        interrogations_.reply(view.commonAddress, view.cause, view.negative);
    // The target can be the broadcast address or an address never asked, so the record is looked
    // up and may not exist.
    if (outcome.target == config_.common_address) {
        if (const Interrogation *own = interrogations_.find(outcome.target))
            counters_.gi_result = own->result;
    }
    // The interrogation of the configured common address is "the"
    // interrogation of the station; others are named by theirs.
    std::string what = "interrogation";
    if (outcome.target != config_.common_address)
        what += " of common address " + std::to_string(outcome.target);
    switch (outcome.change) {
    case Interrogations::Change::complete:
        print("%s complete", what.c_str());
        break;
    case Interrogations::Change::rejected:
        print("%s rejected (%s)", what.c_str(),
              CS104_Cause_getName(view.cause) ? CS104_Cause_getName(view.cause) : "unnamed cause");
        break;
    case Interrogations::Change::none:
    case Interrogations::Change::confirmed:
    case Interrogations::Change::unmatched:
        break;
    }
}

} // namespace iecwatch
