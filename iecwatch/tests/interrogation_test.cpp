// The interrogation records per common address: replies matched to their
// address or to a running broadcast, a broadcast complete only when every
// address that confirmed it has terminated, and interrogations not sent
// again while one to the same address runs.
#include "interrogation.h"

#include <gtest/gtest.h>

#include <telvane/cs104_asdu_reader.h>

#include <string>
#include <vector>

namespace
{

using namespace iecwatch;
using Change = Interrogations::Change;

// Shorthand for the causes and the broadcast address used in the tables below.
constexpr int kCon = CS104_COT_ACTIVATION_CON;
constexpr int kTerm = CS104_COT_ACTIVATION_TERMINATION;
constexpr int kAll = CS104_BROADCAST_ADDRESS;

// One step: send to `address` (cause 0), or a reply from it.
struct Step {
    int address;
    int cause;
    // Marks a refusing reply; it plays no part in a send.
    bool negative;
    Change change;        // of a reply
    // For a send step this is the address itself.
    int target;           // of a reply
    CommandResult result; // of the interrogation to `target` (or `address`) afterwards
};

struct Case {
    const char *name;
    std::vector<Step> steps;
};

// Each case runs on a fresh Interrogations, and every send is stamped with time 100. After each
// step the record of target is checked against result.
TEST(Interrogations, RepliesAreMatchedByCommonAddress)
{
    // In a broadcast, a refusal from one address after another has confirmed changes nothing, and
    // the broadcast completes with the confirming address; with no address confirmed, a refusal
    // rejects it. An address with its own interrogation gets its termination on its own record. A
    // later confirmation from it goes to the broadcast, because its own interrogation has
    // completed.
    const Case cases[] = {
        {"one address: con, then term",
         {{1, 0, false, Change::none, 1, CommandResult::sent},
          {1, kCon, false, Change::confirmed, 1, CommandResult::confirmed},
          {1, kTerm, false, Change::complete, 1, CommandResult::complete}}},
        {"refused",
         {{1, 0, false, Change::none, 1, CommandResult::sent},
          {1, kCon, true, Change::rejected, 1, CommandResult::rejected}}},
        {"a reply of another address is not ours",
         {{1, 0, false, Change::none, 1, CommandResult::sent},
          {2, kTerm, false, Change::unmatched, 2, CommandResult::sent},
          {1, kTerm, false, Change::complete, 1, CommandResult::complete}}},
        {"two addresses run side by side",
         {{1, 0, false, Change::none, 1, CommandResult::sent},
          {7, 0, false, Change::none, 7, CommandResult::sent},
          {7, kCon, false, Change::confirmed, 7, CommandResult::confirmed},
          {1, kCon, false, Change::confirmed, 1, CommandResult::confirmed},
          {7, kTerm, false, Change::complete, 7, CommandResult::complete},
          {1, kTerm, false, Change::complete, 1, CommandResult::complete}}},
        {"broadcast: complete when every address that confirmed terminated",
         {{kAll, 0, false, Change::none, kAll, CommandResult::sent},
          {1, kCon, false, Change::confirmed, kAll, CommandResult::confirmed},
          {2, kCon, false, Change::confirmed, kAll, CommandResult::confirmed},
          {1, kTerm, false, Change::none, kAll, CommandResult::confirmed},
          {2, kTerm, false, Change::complete, kAll, CommandResult::complete}}},
        {"broadcast: one address refuses, the other completes",
         {{kAll, 0, false, Change::none, kAll, CommandResult::sent},
          {1, kCon, false, Change::confirmed, kAll, CommandResult::confirmed},
          {2, kCon, true, Change::none, kAll, CommandResult::confirmed},
          {1, kTerm, false, Change::complete, kAll, CommandResult::complete}}},
        {"broadcast: every address refuses",
         {{kAll, 0, false, Change::none, kAll, CommandResult::sent},
          {3, kCon, true, Change::rejected, kAll, CommandResult::rejected}}},
        {"broadcast answered with the broadcast address itself",
         {{kAll, 0, false, Change::none, kAll, CommandResult::sent},
          {kAll, kCon, false, Change::confirmed, kAll, CommandResult::confirmed},
          {kAll, kTerm, false, Change::complete, kAll, CommandResult::complete}}},
        {"an address of its own beside a broadcast gets its own replies",
         {{kAll, 0, false, Change::none, kAll, CommandResult::sent},
          {5, 0, false, Change::none, 5, CommandResult::sent},
          {5, kTerm, false, Change::complete, 5, CommandResult::complete},
          {5, kCon, false, Change::confirmed, kAll, CommandResult::confirmed}}},
        {"a reply after completion is not matched",
         {{1, 0, false, Change::none, 1, CommandResult::sent},
          {1, kTerm, false, Change::complete, 1, CommandResult::complete},
          {1, kTerm, false, Change::unmatched, 1, CommandResult::complete}}},
    };
    for (const Case &c : cases) {
        Interrogations interrogations;
        int n = 0;
        for (const Step &step : c.steps) {
            const std::string where = std::string(c.name) + ", step " + std::to_string(++n);
            // A send is preceded by may_send, as the station does before queuing one.
            if (step.cause == 0) {
                ASSERT_TRUE(interrogations.may_send(step.address)) << where;
                interrogations.sent(step.address, 100);
            } else {
                const Interrogations::Outcome outcome =
                    interrogations.reply(step.address, step.cause, step.negative);
                EXPECT_EQ(outcome.change, step.change) << where;
                EXPECT_EQ(outcome.target, step.target) << where;
            }
            // An unmatched reply may come from an address never asked.
            const Interrogation *record = interrogations.find(step.target);
            // For an unmatched reply the target is its sender, which may have no record.
            if (step.change == Change::unmatched && !record)
                continue;
            ASSERT_NE(record, nullptr) << where;
            EXPECT_EQ(record->result, step.result) << where;
        }
    }
}

// An interrogation due while the last one to the same address still runs
// is not sent, and counted; once it ended, or was interrupted by a close,
// the next goes out.
TEST(Interrogations, OneStillRunningIsNotSentAgain)
{
    // may_send(1) is refused twice while 1 runs, whether confirmed or not, and each refusal
    // counts. may_send(2) succeeds and does not count, which gives 2. An interruption frees the
    // address, keeps the record's time of 200, and leaves the skipped count as it was.
    Interrogations interrogations;
    ASSERT_TRUE(interrogations.may_send(1));
    interrogations.sent(1, 100);
    EXPECT_FALSE(interrogations.may_send(1));
    interrogations.reply(1, kCon, false);
    EXPECT_FALSE(interrogations.may_send(1));
    EXPECT_TRUE(interrogations.may_send(2)) << "another address is free";
    EXPECT_EQ(interrogations.skipped(), 2u);
    interrogations.reply(1, kTerm, false);
    EXPECT_TRUE(interrogations.may_send(1));
    interrogations.sent(1, 200);
    interrogations.interrupted();
    EXPECT_EQ(interrogations.find(1)->result, CommandResult::interrupted);
    EXPECT_TRUE(interrogations.may_send(1));
    EXPECT_EQ(interrogations.find(1)->time, 200);
    EXPECT_EQ(interrogations.skipped(), 2u);
    EXPECT_STREQ(command_result_name(CommandResult::interrupted), "interrupted");
}

} // namespace
