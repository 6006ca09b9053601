// The general interrogations of one station, kept per common address: the
// one made at each start of data transfer and every gi_interval, and those
// made after the station reports the end of initialisation of one of its
// common addresses. A reply is matched to the interrogation of its common
// address, or, when there is none, to a running broadcast one (65535): a
// broadcast is answered by every common address behind the station, and it
// is complete once each that confirmed has terminated. No state of its own
// beyond these records: the station sends and prints.
#pragma once

#include <cstdint>
#include <vector>

namespace iecwatch
{

enum class CommandResult { none, sent, confirmed, complete, rejected, interrupted, COUNT };

const char *command_result_name(CommandResult result);

// True while a command waits for its confirmation or termination.
bool unfinished(CommandResult result);

struct Interrogation {
    int common_address = 0;
    CommandResult result = CommandResult::none;
    int64_t time = 0; // Unix seconds it was sent
    // Of a broadcast: the common addresses that confirmed, and those that
    // ended (terminated, or refused with a negative confirmation).
    std::vector<int> confirmed;
    std::vector<int> ended;
};

class Interrogations
{
  public:
    // Whether one may be sent to `common_address` now: false while one to it
    // is still running, which counts as skipped.
    bool may_send(int common_address);
    // One was sent to `common_address` at `time`.
    void sent(int common_address, int64_t time);

    // What a reply changed, for the interrogation to `target`.
    enum class Change { none, confirmed, complete, rejected, unmatched };
    struct Outcome {
        Change change = Change::none;
        int target = 0;
    };
    // A reply of C_IC_NA_1 from `common_address` with this cause.
    Outcome reply(int common_address, int cause, bool negative);

    // The connection closed: what was running is interrupted.
    void interrupted();

    // Null when none was ever sent to `common_address`.
    const Interrogation *find(int common_address) const;
    const std::vector<Interrogation> &all() const { return interrogations_; }
    uint64_t skipped() const { return skipped_; }

  private:
    Interrogation *entry(int common_address);
    Interrogation *running_broadcast();
    Outcome broadcast_reply(Interrogation &broadcast, int common_address, int cause, bool negative);

    std::vector<Interrogation> interrogations_; // by the order of the first send
    uint64_t skipped_ = 0;
};

} // namespace iecwatch
