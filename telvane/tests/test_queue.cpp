// ASDU queue: ring order with overwrite, flush, null and empty cases, and
// the limits that keep every write inside an entry.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include <telvane/buffer_frame.h>
#include <telvane/cs101_asdu.h>
#include <telvane/cs101_queue.h>
#include <telvane/cs104_frame.h>

namespace
{

// An ASDU of `size` octets whose octets all equal `id`.
struct Asdu {
    CS101_ASDU asdu;
    Asdu(uint8_t id, int size = 3)
    {
        std::vector<uint8_t> octets(static_cast<size_t>(size), id);
        asdu = CS101_ASDU_create(octets.data(), size);
    }
    ~Asdu() { CS101_ASDU_destroy(asdu); }
};

class QueueTest : public testing::Test
{
  protected:
    sCS101_Queue queue{};
    void init(int capacity) { CS101_Queue_initialize(&queue, capacity); }
    void TearDown() override { CS101_Queue_dispose(&queue); }

    void enqueue(uint8_t id, int size = 3)
    {
        Asdu a(id, size);
        ASSERT_NE(a.asdu, nullptr);
        CS101_Queue_enqueue(&queue, a.asdu);
    }

    // Dequeues everything; each entry is reported as its first octet (or
    // -1 for an empty entry).
    std::vector<int> drain()
    {
        std::vector<int> ids;
        for (;;) {
            uint8_t buffer[300];
            sBufferFrame bf;
            Frame f = BufferFrame_initialize(&bf, buffer, 0);
            if (CS101_Queue_dequeue(&queue, f) != f)
                break;
            ids.push_back(Frame_getMsgSize(f) > 0 ? buffer[0] : -1);
        }
        return ids;
    }
};

} // namespace

TEST_F(QueueTest, CapacityMinusOneMeansOneHundred)
{
    init(-1);
    EXPECT_EQ(queue.size, 100);
    for (int i = 0; i < 100; i++)
        enqueue(static_cast<uint8_t>(i));
    EXPECT_TRUE(CS101_Queue_isFull(&queue));
}

TEST_F(QueueTest, RingOrderWithOverwrite)
{
    struct Case {
        int capacity;
        std::vector<uint8_t> enqueued;
        int first, last, count;
        std::vector<int> order;
    };
    const Case cases[] = {
        {5, {1, 2}, 0, 1, 2, {1, 2}},
        {3, {1, 2, 3}, 0, 2, 3, {1, 2, 3}},
        {3, {1, 2, 3, 4}, 1, 0, 3, {2, 3, 4}},
        {3, {1, 2, 3, 4, 5}, 2, 1, 3, {3, 4, 5}},
        {3, {1, 2, 3, 4, 5, 6, 7}, 1, 0, 3, {5, 6, 7}},
        {1, {1, 2, 3}, 0, 0, 1, {3}},
    };
    for (const auto &c : cases) {
        init(c.capacity);
        EXPECT_EQ(queue.size, c.capacity);
        for (uint8_t id : c.enqueued)
            enqueue(id);
        EXPECT_EQ(queue.firstIndex, c.first)
            << "capacity " << c.capacity << ", " << c.enqueued.size();
        EXPECT_EQ(queue.lastIndex, c.last)
            << "capacity " << c.capacity << ", " << c.enqueued.size();
        EXPECT_EQ(queue.entryCount, c.count);
        EXPECT_EQ(CS101_Queue_isFull(&queue), c.count == c.capacity);
        EXPECT_EQ(drain(), c.order);
        EXPECT_TRUE(CS101_Queue_isEmpty(&queue));
        CS101_Queue_dispose(&queue);
    }
    init(1); // for TearDown
}

TEST_F(QueueTest, EnqueueIntoAnEmptyQueueStartsAtEntryZero)
{
    init(4);
    enqueue(1);
    enqueue(2);
    EXPECT_EQ(drain(), (std::vector<int>{1, 2}));
    enqueue(3);
    EXPECT_EQ(queue.firstIndex, 0);
    EXPECT_EQ(queue.lastIndex, 0);
    EXPECT_EQ(queue.entryStore[0], 3); // length octet of entry 0
    EXPECT_EQ(drain(), (std::vector<int>{3}));
}

TEST_F(QueueTest, FlushEmptiesAFullQueue)
{
    init(3);
    for (uint8_t id : {1, 2, 3, 4})
        enqueue(id);
    CS101_Queue_flush(&queue);
    EXPECT_TRUE(CS101_Queue_isEmpty(&queue));
    EXPECT_FALSE(CS101_Queue_isFull(&queue));
    enqueue(9);
    EXPECT_EQ(queue.lastIndex, 0);
    EXPECT_EQ(drain(), (std::vector<int>{9}));
}

TEST_F(QueueTest, DequeueRefusesEmptyQueueAndNullFrame)
{
    init(2);
    uint8_t buffer[8];
    sBufferFrame bf;
    Frame f = BufferFrame_initialize(&bf, buffer, 2);
    EXPECT_EQ(CS101_Queue_dequeue(&queue, f), nullptr);
    EXPECT_EQ(Frame_getMsgSize(f), 2);

    enqueue(1);
    EXPECT_EQ(CS101_Queue_dequeue(&queue, nullptr), nullptr);
    EXPECT_EQ(queue.entryCount, 1);
}

TEST_F(QueueTest, DequeueAppendsBehindTheApci)
{
    init(2);
    const uint8_t octets[5] = {0x2D, 0x01, 0x06, 0x00, 0x0A};
    CS101_ASDU a = CS101_ASDU_create(octets, 5);
    CS101_Queue_enqueue(&queue, a);
    CS101_ASDU_destroy(a); // the queue keeps its own encoding

    T104Frame t = T104Frame_create();
    Frame f = reinterpret_cast<Frame>(t);
    EXPECT_EQ(CS101_Queue_dequeue(&queue, f), f);
    EXPECT_EQ(Frame_getMsgSize(f), 11);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(Frame_getBuffer(f)[6 + i], octets[i]);
    T104Frame_destroy(f);
}

TEST_F(QueueTest, EmptyEncodingIsQueuedAndDequeuedAsNothing)
{
    init(2);
    enqueue(7, 0);
    EXPECT_EQ(queue.entryCount, 1);
    EXPECT_EQ(drain(), (std::vector<int>{-1}));
}

// Encodings longer than the length octet can state are refused, and the
// queue (including the oldest entry of a full queue) stays as it was. Under
// ASan an encoder write past the last entry would abort the test.
TEST_F(QueueTest, OversizedAsduIsNotQueued)
{
    struct Case {
        int capacity;
        std::vector<uint8_t> before;
        int size;
        std::vector<int> order;
    };
    const Case cases[] = {
        {3, {}, 256, {}},
        {3, {1}, 300, {1}},
        {3, {1, 2}, 1000, {1, 2}},    // would land in the last entry
        {2, {1, 2}, 256, {1, 2}},     // full: the oldest must survive
        {2, {1, 2, 3}, 4000, {2, 3}}, // full, wrapped
        {2, {1}, 255, {1, 0x55}},     // 255 octets still fit
    };
    for (const auto &c : cases) {
        init(c.capacity);
        for (uint8_t id : c.before)
            enqueue(id, 255);
        const int first = queue.firstIndex, last = queue.lastIndex, count = queue.entryCount;
        enqueue(0x55, c.size);
        if (c.size > 255) {
            EXPECT_EQ(queue.firstIndex, first) << c.size;
            EXPECT_EQ(queue.lastIndex, last) << c.size;
            EXPECT_EQ(queue.entryCount, count) << c.size;
            EXPECT_EQ(CS101_Queue_getRefusedCount(&queue), 1u) << c.size;
        }
        // every surviving entry is intact: 255 octets of its id
        for (int expected : c.order) {
            uint8_t buffer[300] = {};
            sBufferFrame bf;
            Frame f = BufferFrame_initialize(&bf, buffer, 0);
            ASSERT_EQ(CS101_Queue_dequeue(&queue, f), f);
            ASSERT_EQ(Frame_getMsgSize(f), 255);
            for (int i = 0; i < 255; i++)
                ASSERT_EQ(buffer[i], expected) << "entry " << expected << " octet " << i;
        }
        EXPECT_TRUE(CS101_Queue_isEmpty(&queue));
        CS101_Queue_dispose(&queue);
    }
    init(1);
}

TEST_F(QueueTest, CapacityBelowOneHoldsNothing)
{
    for (int capacity : {0, -2, -100}) {
        init(capacity);
        EXPECT_EQ(queue.size, 0);
        EXPECT_EQ(queue.entryStore, nullptr);
        enqueue(1);
        enqueue(2);
        // it has no room and holds nothing: full and empty at once, so a
        // producer that checks isFull offers it nothing
        EXPECT_TRUE(CS101_Queue_isEmpty(&queue)) << capacity;
        EXPECT_TRUE(CS101_Queue_isFull(&queue)) << capacity;
        EXPECT_EQ(CS101_Queue_getRefusedCount(&queue), 2u) << capacity;
        EXPECT_EQ(drain(), std::vector<int>{});
        CS101_Queue_flush(&queue);
        CS101_Queue_dispose(&queue);
    }
    init(1);
}

// An entry too long for a T104Frame (more than 249 octets) is not forced
// into it: dequeue returns null, the frame and the queue stay as they were,
// and the entry comes out whole into a frame with room.
TEST_F(QueueTest, EntryTooLongForTheFrameStaysQueued)
{
    for (int size : {249, 250, 255}) {
        init(2);
        enqueue(0x21, size);
        T104Frame t = T104Frame_create();
        Frame f = reinterpret_cast<Frame>(t);
        const bool fits = size <= 249;
        EXPECT_EQ(CS101_Queue_dequeue(&queue, f), fits ? f : nullptr) << size;
        EXPECT_EQ(Frame_getMsgSize(f), fits ? 6 + size : 6) << size;
        EXPECT_EQ(queue.entryCount, fits ? 0 : 1) << size;
        T104Frame_destroy(f);
        EXPECT_EQ(drain(), fits ? std::vector<int>{} : std::vector<int>{0x21}) << size;
        CS101_Queue_dispose(&queue);
    }
    init(1);
}
