// The notification queue: ids, acknowledgements, resends and the bound.
#include "notification_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace regwatch;

// "id:text" of every queued notification, with "*" for one answered already.
std::vector<std::string> contents(NotificationQueue queue)
{
    std::vector<std::string> out;
    for (; !queue.empty(); queue.pop()) {
        const QueuedNotification &n = queue.front();
        out.push_back(std::to_string(n.id) + ":" + n.text + (n.sent ? "*" : ""));
    }
    return out;
}

using Texts = std::vector<std::string>;

TEST(NotificationQueue, AcknowledgementsDropEverythingUpToTheirId)
{
    struct Case {
        uint64_t ack;
        bool renumbered;
        Texts left;
    };
    // Queued: 100:a 101:b 102:c; the next id is 103.
    const Case cases[] = {
        {.ack = 0, .renumbered = false, .left = {"100:a", "101:b", "102:c"}},
        {.ack = 99, .renumbered = false, .left = {"100:a", "101:b", "102:c"}},
        {.ack = 100, .renumbered = false, .left = {"101:b", "102:c"}},
        {.ack = 101, .renumbered = false, .left = {"102:c"}},
        {.ack = 102, .renumbered = false, .left = {}},
        // Beyond the last id: numbering goes on after the ack.
        {.ack = 103, .renumbered = true, .left = {"104:a", "105:b", "106:c"}},
        {.ack = 5000, .renumbered = true, .left = {"5001:a", "5002:b", "5003:c"}},
    };
    for (const Case &c : cases) {
        NotificationQueue queue(8, 100);
        for (const char *text : {"a", "b", "c"})
            queue.push(text);
        queue.mark_front_sent();
        EXPECT_EQ(queue.acknowledge(c.ack), c.renumbered) << c.ack;
        Texts want = c.left;
        // The front was answered; after a renumbering it counts as new.
        if (c.ack < 100)
            want.front() += "*";
        EXPECT_EQ(contents(queue), want) << c.ack;
        queue.push("d");
        EXPECT_EQ(contents(queue).back(), std::to_string(c.renumbered ? c.ack + 4 : 103) + ":d");
    }
}

TEST(NotificationQueue, AnsweringAgainCountsAResend)
{
    NotificationQueue queue(8, 1);
    queue.push("a");
    queue.mark_front_sent();
    EXPECT_EQ(queue.resent(), 0u);
    queue.mark_front_sent();
    queue.mark_front_sent();
    EXPECT_EQ(queue.resent(), 2u);
    EXPECT_EQ(contents(queue), (Texts{"1:a*"}));
}

// What a stop leaves behind: a notification never answered to a caller
// (regwatch then forgets its notified states), or only answered ones.
TEST(NotificationQueue, TellsWhetherANotificationWasNeverAnswered)
{
    NotificationQueue queue(8, 1);
    EXPECT_FALSE(queue.has_unsent());
    queue.push("a");
    queue.push("b");
    EXPECT_TRUE(queue.has_unsent());
    queue.mark_front_sent();
    EXPECT_TRUE(queue.has_unsent()); // "b" still waits
    queue.acknowledge(1);
    queue.mark_front_sent();
    EXPECT_FALSE(queue.has_unsent()); // "b" answered, not acknowledged
}

TEST(NotificationQueue, FullQueueDropsTheOldestAndCountsOnlyUnanswered)
{
    NotificationQueue queue(2, 0); // ids from 1
    EXPECT_FALSE(queue.push("a"));
    EXPECT_FALSE(queue.push("b"));
    queue.mark_front_sent(); // "a" went to a caller that acknowledges
    EXPECT_FALSE(queue.push("c"));
    EXPECT_EQ(queue.dropped(), 0u);
    EXPECT_TRUE(queue.push("d"));
    EXPECT_EQ(queue.dropped(), 1u);
    EXPECT_EQ(contents(queue), (Texts{"3:c", "4:d"}));
}

} // namespace
