// The flood guard with a fake clock: rate limit and digests per recipient,
// hold-off per point, and the accounting that loses nothing.
#include "protection/flood_guard.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Tests move time by assigning `now`; the clock the guard receives captures `this`, so each guard
// here is declared after its FakeClock and never outlives it.
struct FakeClock {
    int64_t now = 0;
    // Each call of the returned clock reads `now` afresh, so a later assignment is seen by the
    // guard without building it again.
    FloodGuard::Clock function()
    {
        return [this] { return now; };
    }
};

// A limit and window of 0 turn the rate limit off, as the hold-off-only case shows. A hold-off of
// 0 lets identical alerts through, as the first case's step at 1 shows.
ProtectionSettings rate_limit(unsigned limit, int64_t window_ms, int64_t holdoff_ms = 0)
{
    ProtectionSettings settings;
    settings.sms_limit = limit;
    settings.sms_window_ms = window_ms;
    settings.holdoff_ms = holdoff_ms;
    return settings;
}

GuardedAlert alert(const char *rule, const char *point, const char *value)
{
    // Status repeats the value, and hold-off applies unless a test sets `holdoff` to exempt
    // afterwards.
    return GuardedAlert{
        .rule = rule, .point = point, .value = value, .status = value, .holdoff = Holdoff::applies};
}

// Keyed by recipient name, so a name the guard never counted reads back as zeroed counts through
// `operator[]`.
std::map<std::string, RecipientCounts> counts_by_name(FloodGuard &guard)
{
    std::map<std::string, RecipientCounts> result;
    for (const RecipientCounts &counts : guard.counts())
        result[counts.recipient] = counts;
    return result;
}

// One alert at a time on the fake clock: who gets it at once, and which
// digests are due right after.
struct Step {
    // Fake clock time in ms, set before the alert and the digest check.
    int64_t at;
    const char *rule; // null: no alert, only look for due digests
    // Comma-separated list handed to `admit` exactly as written.
    const char *recipients;
    // Recipients expected to get the alert at once, in this order.
    Recipients sent;
    std::map<std::string, uint64_t> digests; // recipient -> alerts in it
};

struct GuardCase {
    const char *name;
    ProtectionSettings settings;
    std::vector<Step> steps;
};

TEST(FloodGuard, RateLimitAndDigestsPerRecipient)
{
    // First case, limit 2 per 1000 ms: the sends at 0 and 1 fill the window, the alerts at 2 and 3
    // are held, and the digest of 2 for each recipient is due at 1000, not 999. In the duplicate
    // case, the second "a" counts against the limit: it is held and shows up later as a digest of
    // 1.
    const GuardCase cases[] = {
        {"several recipients sharing a rule",
         rate_limit(2, 1000),
         {{0, "r1", "a,b", {"a", "b"}, {}},
          {1, "r1", "a,b", {"a", "b"}, {}},
          {2, "r1", "a,b", {}, {}},
          {3, "r1", "a,b", {}, {}},
          {999, nullptr, "", {}, {}},
          {1000, nullptr, "", {}, {{"a", 2}, {"b", 2}}},
          {1001, "r1", "a,b", {"a", "b"}, {}},
          {1002, "r1", "a,b", {}, {}},
          {2000, nullptr, "", {}, {{"a", 1}, {"b", 1}}}}},
        {"two rules on one recipient share its limit",
         rate_limit(2, 1000),
         {{0, "r1", "a", {"a"}, {}},
          {1, "r2", "a,b", {"a", "b"}, {}},
          {2, "r1", "a", {}, {}},
          {3, "r2", "a,b", {"b"}, {}},
          {1000, nullptr, "", {}, {{"a", 2}}}}},
        {"once held, later alerts wait for the digest even when the window has room",
         rate_limit(1, 1000),
         {{0, "r1", "a", {"a"}, {}},
          {500, "r1", "a", {}, {}},
          {1000, "r1", "a", {}, {{"a", 2}}},
          {1500, "r1", "a", {}, {}},
          {2000, nullptr, "", {}, {{"a", 1}}},
          {3000, "r1", "a", {"a"}, {}}}},
        {"empty items and repeated numbers",
         rate_limit(1, 1000),
         {{0, "r1", ",a,,a,", {"a"}, {}}, {1000, nullptr, "", {}, {{"a", 1}}}}},
        {"no rate limit: hold-off only",
         rate_limit(0, 0, 1000),
         {{0, "r1", "a,b", {"a", "b"}, {}},
          {1, "r1", "a,b", {}, {}},
          {1000, "r1", "a,b", {"a", "b"}, {}}}},
    };
    // Each case starts from a fresh clock at 0 and a fresh guard, so no counts or held alerts
    // carry over.
    for (const GuardCase &c : cases) {
        FakeClock clock;
        FloodGuard guard(c.settings, clock.function());
        for (const Step &step : c.steps) {
            clock.now = step.at;
            if (step.rule) {
                // Every alert names the same point and value. The first four cases have a hold-off
                // of 0, so nothing there is suppressed and only the rate limit decides.
                EXPECT_EQ(guard.admit(alert(step.rule, "ioa 1", "1"), step.recipients, "P"),
                          step.sent)
                    << c.name << " at " << step.at;
            }
            std::map<std::string, uint64_t> digests;
            // Digests are taken after every step. The expected map therefore lists only those that
            // came due at this step, and an empty one means nothing was due.
            for (const DigestMessage &digest : guard.take_due_digests()) {
                digests[digest.recipient] = digest.alerts;
                // The digest carries the path prefix given to `admit`.
                EXPECT_EQ(digest.path_prefix, "P");
            }
            EXPECT_EQ(digests, step.digests) << c.name << " at " << step.at;
        }
    }
}

TEST(FloodGuard, NextDigestDueFollowsTheOldestSend)
{
    FakeClock clock;
    FloodGuard guard(rate_limit(2, 1000), clock.function());
    // INT64_MAX means no digest is pending.
    EXPECT_EQ(guard.next_digest_due(), INT64_MAX);
    guard.admit(alert("r", "p", "1"), "a", "P");
    clock.now = 300;
    guard.admit(alert("r", "p", "1"), "a", "P");
    EXPECT_EQ(guard.next_digest_due(), INT64_MAX) << "nothing held yet";
    guard.admit(alert("r", "p", "1"), "a", "P");
    // The third alert, at 300, is held. It is due 1000 ms after the oldest send at 0, not after
    // the alert itself.
    EXPECT_EQ(guard.next_digest_due(), 1000);
    clock.now = 1000;
    EXPECT_EQ(guard.take_due_digests().size(), 1u);
    // Taking the digest leaves nothing held, so there is no due time again.
    EXPECT_EQ(guard.next_digest_due(), INT64_MAX);
}

TEST(FloodGuard, ShutdownTakesEverythingHeldWhateverTheWindow)
{
    FakeClock clock;
    // A 600000 ms window keeps everything held at time 0, so only `take_all_digests` can release
    // it.
    FloodGuard guard(rate_limit(1, 600000), clock.function());
    guard.admit(alert("r", "p", "1"), "a,b", "P1");
    guard.admit(alert("r", "p", "1"), "a,b", "P2");
    guard.admit(alert("r", "p", "1"), "a", "P3");
    EXPECT_TRUE(guard.take_due_digests().empty());
    const std::vector<DigestMessage> digests = guard.take_all_digests();
    // "a": P1 sent, P2 and P3 held, giving 2 with the last prefix P3. "b": P1 sent, P2 held,
    // giving 1 with P2. The result comes back in recipient order here.
    ASSERT_EQ(digests.size(), 2u);
    EXPECT_EQ(digests[0].recipient, "a");
    EXPECT_EQ(digests[0].alerts, 2u);
    EXPECT_EQ(digests[0].path_prefix, "P3");
    EXPECT_EQ(digests[1].recipient, "b");
    EXPECT_EQ(digests[1].alerts, 1u);
    EXPECT_EQ(digests[1].path_prefix, "P2");
    // Taking everything empties the store, so a second call finds nothing.
    EXPECT_TRUE(guard.take_all_digests().empty());
}

TEST(FloodGuard, HoldoffSuppressesPerPointAndCountsPerRecipient)
{
    FakeClock clock;
    // The clock never moves, so every repeat falls inside the 30000 ms hold-off.
    FloodGuard guard(rate_limit(0, 0, 30000), clock.function());
    EXPECT_EQ(guard.admit(alert("r1", "ioa 1", "1"), "a,b", "P"), (Recipients{"a", "b"}));
    // A suppressed alert reaches no one and adds one to `suppressed` for each listed recipient.
    EXPECT_EQ(guard.admit(alert("r1", "ioa 1", "1"), "a,b", "P"), Recipients{});
    // Another rule watching the same point has a hold-off of its own.
    EXPECT_EQ(guard.admit(alert("r2", "ioa 1", "1"), "a", "P"), Recipients{"a"});
    // A different value for the same rule and point passes the hold-off.
    EXPECT_EQ(guard.admit(alert("r1", "ioa 1", "0"), "a,b", "P"), (Recipients{"a", "b"}));
    GuardedAlert watchdog = alert("watchdog", "iec", "silent");
    watchdog.holdoff = Holdoff::exempt;
    EXPECT_EQ(guard.admit(watchdog, "a", "P"), Recipients{"a"});
    EXPECT_EQ(guard.admit(watchdog, "a", "P"), Recipients{"a"});
    auto counts = counts_by_name(guard);
    // For "a": sends at 161, 164, 165 and both watchdog alerts make 5.
    EXPECT_EQ(counts["a"].sent, 5u);
    EXPECT_EQ(counts["a"].suppressed, 1u);
    EXPECT_EQ(counts["b"].sent, 2u);
    EXPECT_EQ(counts["b"].suppressed, 1u);
}

TEST(FloodGuard, FullRecipientTableFailsOpen)
{
    FakeClock clock;
    FloodGuard guard(rate_limit(1, 1000), clock.function());
    // Every name takes its single allowed send and fills the table.
    for (std::size_t i = 0; i < FloodGuard::kMaxRecipients; ++i)
        guard.admit(alert("r", "p", "1"), std::to_string(i), "P");
    // An untracked recipient gets every alert despite the limit of 1. Each such admission adds one
    // to `untracked`.
    EXPECT_EQ(guard.admit(alert("r", "p", "1"), "extra", "P"), Recipients{"extra"});
    EXPECT_EQ(guard.admit(alert("r", "p", "1"), "extra", "P"), Recipients{"extra"});
    // "0" is still tracked and over its limit, so its alert is held.
    EXPECT_EQ(guard.admit(alert("r", "p", "1"), "0", "P"), Recipients{});
    EXPECT_EQ(guard.untracked(), 2u);
}

TEST(FloodGuard, EveryAlertIsSentDigestedOrSuppressed)
{
    FakeClock clock;
    FloodGuard guard(rate_limit(3, 10000, 2000), clock.function());
    // A fixed seed makes the 5000 steps the same on each run.
    std::mt19937 random(15);
    const char *const lists[] = {"a", "a,b", "b,c", "c"};
    const char *const points[] = {"ioa 1", "ioa 2", "PLC-1/Level"};
    std::map<std::string, uint64_t> published, digested;
    for (int i = 0; i < 5000; ++i) {
        clock.now += random() % 400;
        const char *list = lists[random() % 4];
        const std::string value = std::to_string(random() % 2);
        guard.admit(alert("r", points[random() % 3], value.c_str()), list, "P");
        for (const std::string &name : split_recipients(list))
            ++published[name];
        for (const DigestMessage &digest : guard.take_due_digests())
            digested[digest.recipient] += digest.alerts;
    }
    for (const DigestMessage &digest : guard.take_all_digests())
        digested[digest.recipient] += digest.alerts;
    for (const RecipientCounts &counts : guard.counts()) {
        EXPECT_EQ(counts.held, 0u);
        EXPECT_EQ(counts.digested, digested[counts.recipient]);
        // Both checks make sure the random load really reached suppression and digests, so the
        // balance below tests every path.
        EXPECT_GT(counts.suppressed, 0u);
        EXPECT_GT(counts.digests, 0u);
        // Each published alert ends up in exactly one of sent, digested or suppressed.
        EXPECT_EQ(published[counts.recipient], counts.sent + counts.digested + counts.suppressed)
            << counts.recipient;
    }
    EXPECT_EQ(guard.counts().size(), 3u);
}

TEST(FloodGuard, TwoThreadsAdmitAtOnce)
{
    // With time frozen at 0 the window never frees up. Per recipient, 4000 alerts give 5 sent and
    // 3995 held, exact only if concurrent admits lose no update.
    FloodGuard guard(rate_limit(5, 60000), [] { return int64_t{0}; });
    const auto flood = [&guard](const char *rule) {
        for (int i = 0; i < 2000; ++i)
            guard.admit(alert(rule, "p", "1"), "a,b", "P");
    };
    std::thread other(flood, "r2");
    flood("r1");
    other.join();
    for (const RecipientCounts &counts : guard.counts()) {
        EXPECT_EQ(counts.sent, 5u);
        EXPECT_EQ(counts.held, 3995u);
    }
}

TEST(FloodGuard, SplitsRecipientListsAsTheSpoolWriter)
{
    EXPECT_EQ(split_recipients(""), Recipients{});
    EXPECT_EQ(split_recipients(",,"), Recipients{});
    // Empty items are dropped, while spaces stay part of a name.
    EXPECT_EQ(split_recipients(" 1, 2,,3,"), (Recipients{" 1", " 2", "3"}));
    const std::string long_list = std::string(515, '1') + ",23456";
    // The 515-character item stays whole, and the next is cut to three characters, 519 bytes into
    // the list counting the comma.
    EXPECT_EQ(split_recipients(long_list), (Recipients{std::string(515, '1'), "234"}));
}

} // namespace
