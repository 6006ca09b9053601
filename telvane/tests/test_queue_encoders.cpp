// The queue against encoders of every shape the Frame operations allow:
// ones that patch an octet through getBuffer, keep state between calls,
// write too much or start over. Each ASDU is encoded exactly once, and a
// refused one leaves the queue and every entry as they were.
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <telvane/buffer_frame.h>
#include <telvane/cs101_queue.h>

#include "scripted_asdu.h"

namespace
{

using Octets = std::vector<uint8_t>;
using Encoder = std::function<void(Frame)>;

Octets repeated(int count, uint8_t octet)
{
    return Octets(static_cast<size_t>(count), octet);
}

Encoder appends(Octets octets)
{
    return
        [octets](Frame f) { Frame_appendBytes(f, octets.data(), static_cast<int>(octets.size())); };
}

Encoder setsOneByOne(int count, uint8_t octet)
{
    return [count, octet](Frame f) {
        for (int i = 0; i < count; i++)
            Frame_setNextByte(f, octet);
    };
}

// A count octet, then n elements of two octets; the count is patched in
// afterwards through getBuffer, as encoders of a variable structure
// qualifier do.
Encoder patchesCount(int n)
{
    return [n](Frame f) {
        const int at = Frame_getMsgSize(f);
        Frame_setNextByte(f, 0);
        for (int i = 0; i < n; i++) {
            Frame_setNextByte(f, static_cast<uint8_t>(i));
            Frame_setNextByte(f, 0xA0);
        }
        Frame_getBuffer(f)[at] = static_cast<uint8_t>(n);
    };
}

Octets patchedCount(int n)
{
    Octets o{static_cast<uint8_t>(n)};
    for (int i = 0; i < n; i++) {
        o.push_back(static_cast<uint8_t>(i));
        o.push_back(0xA0);
    }
    return o;
}

// Keeps state: the first call writes `first` octets, every later call
// `later` octets (an ASDU that changes between two encodings).
Encoder changesBetweenCalls(int first, int later)
{
    auto calls = std::make_shared<int>(0);
    return [calls, first, later](Frame f) {
        const int n = (*calls)++ == 0 ? first : later;
        for (int i = 0; i < n; i++)
            Frame_setNextByte(f, 0x11);
    };
}

struct QueuedAsdu {
    sCS101_ASDU asdu;
    explicit QueuedAsdu(Encoder e) { asdu.encode = std::move(e); }
};

// The indices and the octets of every queued entry (length octet and
// payload); free entries are not part of the queue.
struct Snapshot {
    int first, last, count;
    std::vector<Octets> entries;
    explicit Snapshot(const sCS101_Queue &q)
        : first(q.firstIndex), last(q.lastIndex), count(q.entryCount)
    {
        for (int i = 0; i < q.entryCount; i++) {
            const uint8_t *e =
                q.entryStore + static_cast<size_t>((q.firstIndex + i) % q.size) * 257;
            entries.emplace_back(e, e + 257);
        }
    }
    bool operator==(const Snapshot &o) const
    {
        return first == o.first && last == o.last && count == o.count && entries == o.entries;
    }
};

std::vector<Octets> drain(sCS101_Queue &queue)
{
    std::vector<Octets> entries;
    for (;;) {
        uint8_t buffer[300];
        sBufferFrame bf;
        Frame f = BufferFrame_initialize(&bf, buffer, 0);
        if (CS101_Queue_dequeue(&queue, f) != f)
            break;
        entries.emplace_back(buffer, buffer + Frame_getMsgSize(f));
    }
    return entries;
}

} // namespace

TEST(QueueEncoders, EachAsduIsEncodedOnceAndOverlongOnesChangeNothing)
{
    struct Case {
        std::string name;
        Encoder encoder;
        bool queued;
        Octets entry; // what a queued ASDU's entry holds
    };
    const Octets small = {0x2D, 0x01, 0x06, 0x00, 0x0A};
    const uint8_t some[4] = {1, 2, 3, 4};
    // made anew for each setting: some encoders keep state
    const auto makeCases = [&small, &some] {
        return std::vector<Case>{
            {"plain append", appends(small), true, small},
            {"count patched through getBuffer", patchesCount(3), true, patchedCount(3)},
            {"count patched, 255 octets", patchesCount(127), true, patchedCount(127)},
            {"count patched, 257 octets", patchesCount(128), false, {}},
            {"state: 255 octets, then more", changesBetweenCalls(255, 256), true,
             repeated(255, 0x11)},
            {"state: 10 octets, then 300", changesBetweenCalls(10, 300), true, repeated(10, 0x11)},
            {"state: 300 octets, then 10", changesBetweenCalls(300, 10), false, {}},
            {"256 octets in one append", appends(repeated(256, 0x33)), false, {}},
            {"256 octets one by one", setsOneByOne(256, 0x33), false, {}},
            {"255 octets one by one", setsOneByOne(255, 0x33), true, repeated(255, 0x33)},
            {"255 octets, then one more append",
             [](Frame f) {
                 const Octets o = repeated(255, 0x44);
                 Frame_appendBytes(f, o.data(), 255);
                 Frame_appendBytes(f, o.data(), 1);
             },
             false,
             {}},
            {"an append of INT_MAX octets",
             [&some](Frame f) { Frame_appendBytes(f, some, INT_MAX); },
             false,
             {}},
            {"too long, then patched at the last octet it reports",
             [](Frame f) {
                 for (int i = 0; i < 300; i++)
                     Frame_setNextByte(f, 0x55);
                 Frame_getBuffer(f)[Frame_getMsgSize(f) - 1] = 0xEE;
             },
             false,
             {}},
            {"too long, then reset and written anew",
             [](Frame f) {
                 const Octets o = repeated(300, 0x66);
                 Frame_appendBytes(f, o.data(), 300);
                 Frame_resetFrame(f);
                 Frame_appendBytes(f, o.data(), 6);
             },
             true, repeated(6, 0x66)},
            {"fills exactly the space it is told of",
             [](Frame f) {
                 while (Frame_getSpaceLeft(f) > 0)
                     Frame_setNextByte(f, 0x77);
             },
             true, repeated(255, 0x77)},
            {"writes nothing", [](Frame) {}, true, {}},
        };
    };
    // A full, wrapped queue, where a queued ASDU takes the oldest entry's
    // place, and a partly filled one, where it goes straight into a free entry.
    struct Setting {
        const char *name;
        int capacity;
        std::vector<uint8_t> before; // ids of 255-octet entries enqueued first
        std::vector<Octets> left;    // what stays queued ahead of the new entry
        uint32_t overwritten;        // by the entries enqueued first
    };
    const Setting settings[] = {
        {"full", 2, {1, 2, 3}, {repeated(255, 2), repeated(255, 3)}, 1},
        {"partly filled", 3, {1, 2}, {repeated(255, 1), repeated(255, 2)}, 0},
    };
    for (const auto &setting : settings) {
        for (const auto &c : makeCases()) {
            const std::string name = c.name + ", " + setting.name;
            sCS101_Queue queue{};
            CS101_Queue_initialize(&queue, setting.capacity);
            for (uint8_t id : setting.before) {
                QueuedAsdu a(appends(repeated(255, id)));
                CS101_Queue_enqueue(&queue, &a.asdu);
            }
            const Snapshot before(queue);

            QueuedAsdu a(c.encoder);
            CS101_Queue_enqueue(&queue, &a.asdu);
            EXPECT_EQ(a.asdu.encodeCalls, 1) << name;
            std::vector<Octets> expected = setting.left;
            uint32_t overwritten = setting.overwritten;
            if (c.queued) {
                if (setting.before.size() >= static_cast<size_t>(setting.capacity)) {
                    expected.erase(expected.begin());
                    overwritten++;
                }
                expected.push_back(c.entry);
            } else {
                EXPECT_TRUE(Snapshot(queue) == before) << name;
            }
            EXPECT_EQ(CS101_Queue_getRefusedCount(&queue), c.queued ? 0u : 1u) << name;
            EXPECT_EQ(CS101_Queue_getOverwrittenCount(&queue), overwritten) << name;
            EXPECT_EQ(drain(queue), expected) << name;
            CS101_Queue_dispose(&queue);
        }
    }
}

// A free entry takes the encoding straight into its payload area: the
// encoder's frame lies over it. The oldest entry of a full queue is only
// written once the encoding is complete, so the encoder writes elsewhere.
TEST(QueueEncoders, FreeEntriesAreEncodedInPlace)
{
    sCS101_Queue queue{};
    CS101_Queue_initialize(&queue, 2);
    std::vector<const uint8_t *> targets;
    for (uint8_t id : {1, 2, 3}) {
        QueuedAsdu a([&targets, id](Frame f) {
            targets.push_back(Frame_getBuffer(f));
            Frame_setNextByte(f, id);
        });
        CS101_Queue_enqueue(&queue, &a.asdu);
    }
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0], queue.entryStore + 1);
    EXPECT_EQ(targets[1], queue.entryStore + 257 + 1);
    EXPECT_TRUE(targets[2] < queue.entryStore || targets[2] >= queue.entryStore + 2 * 257);
    EXPECT_EQ(queue.entryStore[0], 1); // length octet of entry 0, now the newest
    EXPECT_EQ(queue.entryStore[1], 3);
    EXPECT_EQ(drain(queue), (std::vector<Octets>{{2}, {3}}));
    CS101_Queue_dispose(&queue);
}

// The two drop counts: what enqueue refused and what a full queue
// overwrote, cumulative until the queue is initialised again.
TEST(QueueEncoders, DropCounts)
{
    struct Case {
        int capacity;
        std::vector<int> sizes; // encoded size of each ASDU offered
        uint32_t refused, overwritten;
        int queued;
    };
    const Case cases[] = {
        {3, {10, 20}, 0, 0, 2},
        {3, {10, 256, 20, 1000}, 2, 0, 2},
        {2, {1, 2, 3, 4, 5}, 0, 3, 2},
        {2, {1, 2, 300, 3}, 1, 1, 2},
        {1, {0, 0, 0}, 0, 2, 1},
        {0, {1, 2}, 2, 0, 0},
        {-5, {1}, 1, 0, 0},
    };
    for (const auto &c : cases) {
        sCS101_Queue queue{};
        CS101_Queue_initialize(&queue, c.capacity);
        for (int size : c.sizes) {
            QueuedAsdu a(appends(repeated(size, 0x12)));
            CS101_Queue_enqueue(&queue, &a.asdu);
        }
        EXPECT_EQ(CS101_Queue_getRefusedCount(&queue), c.refused) << "capacity " << c.capacity;
        EXPECT_EQ(CS101_Queue_getOverwrittenCount(&queue), c.overwritten)
            << "capacity " << c.capacity;
        EXPECT_EQ(queue.entryCount, c.queued) << "capacity " << c.capacity;

        // flush and dequeue keep the counts; initialising anew clears them
        CS101_Queue_flush(&queue);
        EXPECT_EQ(CS101_Queue_getRefusedCount(&queue), c.refused);
        EXPECT_EQ(CS101_Queue_getOverwrittenCount(&queue), c.overwritten);
        CS101_Queue_dispose(&queue);
        CS101_Queue_initialize(&queue, c.capacity);
        EXPECT_EQ(CS101_Queue_getRefusedCount(&queue), 0u);
        EXPECT_EQ(CS101_Queue_getOverwrittenCount(&queue), 0u);
        CS101_Queue_dispose(&queue);
    }
}
