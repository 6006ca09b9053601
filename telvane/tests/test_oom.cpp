// Out-of-memory paths and refused threads, with an allocator that fails on
// demand (see alloc_hooks).
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <telvane/buffer_frame.h>
#include <telvane/cpXXtime2a.h>
#include <telvane/cs101_asdu.h>
#include <telvane/cs101_bcr.h>
#include <telvane/cs101_queue.h>
#include <telvane/cs104_frame.h>
#include <telvane/lib_memory.h>
#include <telvane/serial_transceiver_ft_1_2.h>
#include <telvane/thread_linux.h>

#include "alloc_hooks.h"

namespace
{

// Collects the parameter of every handler call, one entry per reported failure.
struct HandlerLog {
    std::vector<void *> parameters;
};

// Casts the parameter to a HandlerLog, so it may only be installed with a pointer to one.
void record(void *parameter)
{
    // the parameter is the log itself, or a tag pointing into one
    static_cast<HandlerLog *>(parameter)->parameters.push_back(parameter);
}

// Each test starts with clean hooks and record installed on log; TearDown removes the handler and
// resets the hooks so no test inherits the failures or handler of another.
class OutOfMemory : public testing::Test
{
  protected:
    HandlerLog log;
    void SetUp() override
    {
        alloc_hooks::reset();
        Memory_installExceptionHandler(record, &log);
    }
    void TearDown() override
    {
        Memory_installExceptionHandler(nullptr, nullptr);
        alloc_hooks::reset();
    }
};

} // namespace

TEST_F(OutOfMemory, HandlerRunsOncePerFailureWithItsParameter)
{
    // The next three allocations fail, one for each call below, so the handler must run exactly
    // three times.
    alloc_hooks::failNext(3);
    EXPECT_EQ(Memory_malloc(8), nullptr);
    EXPECT_EQ(Memory_calloc(2, 8), nullptr);
    // A realloc of null allocates like malloc, so it counts as a failed allocation too.
    EXPECT_EQ(Memory_realloc(nullptr, 8), nullptr);
    ASSERT_EQ(log.parameters.size(), 3u);
    for (void *p : log.parameters)
        EXPECT_EQ(p, &log);

    void *ok = Memory_malloc(8); // success never calls it
    ASSERT_NE(ok, nullptr);
    Memory_free(ok);
    EXPECT_EQ(log.parameters.size(), 3u);
}

// A newly installed handler replaces the old one: only other sees the failure, and installing a
// null handler stops all calls even with a parameter given.
TEST_F(OutOfMemory, ReplacedAndRemovedHandlers)
{
    HandlerLog other;
    Memory_installExceptionHandler(record, &other);
    alloc_hooks::failNext(1);
    EXPECT_EQ(Memory_malloc(8), nullptr);
    EXPECT_TRUE(log.parameters.empty());
    EXPECT_EQ(other.parameters.size(), 1u);

    Memory_installExceptionHandler(nullptr, &other);
    alloc_hooks::failNext(1);
    EXPECT_EQ(Memory_malloc(8), nullptr);
    EXPECT_EQ(other.parameters.size(), 1u);
}

// The 1 MiB request fails; the old block must keep its contents and stay valid for Memory_free.
TEST_F(OutOfMemory, FailedReallocKeepsTheOldBlock)
{
    auto *block = static_cast<char *>(Memory_malloc(16));
    ASSERT_NE(block, nullptr);
    std::strcpy(block, "still here");
    alloc_hooks::failNext(1);
    EXPECT_EQ(Memory_realloc(block, 1 << 20), nullptr);
    EXPECT_EQ(log.parameters.size(), 1u);
    EXPECT_STREQ(block, "still here");
    Memory_free(block);
}

// A zero size is no failure: the old block is released as by any successful
// realloc and a block comes back, without a call of the handler.
TEST_F(OutOfMemory, ReallocToZeroIsNoFailure)
{
    void *block = Memory_malloc(16);
    ASSERT_NE(block, nullptr);
    void *resized = Memory_realloc(block, 0);
    EXPECT_NE(resized, nullptr);
    EXPECT_TRUE(log.parameters.empty());
    Memory_free(resized);
}

// Each creator gets exactly one failing allocation; it must return null and report the failure
// once, and the name labels any mismatch.
TEST_F(OutOfMemory, CreatorsReturnNullAfterTheHandler)
{
    struct Case {
        const char *name;
        bool (*createFails)();
    };
    const Case cases[] = {
        {"CP32Time2a_create", [] { return CP32Time2a_create(nullptr) == nullptr; }},
        {"CP56Time2a_createFromMsTimestamp",
         [] { return CP56Time2a_createFromMsTimestamp(nullptr, 0) == nullptr; }},
        {"BinaryCounterReading_create",
         [] { return BinaryCounterReading_create(nullptr, 1, 2, true, true, true) == nullptr; }},
        {"T104Frame_create", [] { return T104Frame_create() == nullptr; }},
        {"Thread_create",
         [] {
             return Thread_create([](void *) -> void * { return nullptr; }, nullptr, false) ==
                    nullptr;
         }},
        {"Semaphore_create", [] { return Semaphore_create(1) == nullptr; }},
        {"SerialTransceiverFT12_create",
         [] {
             // create only keeps the port; it is never reached here
             static int portStandIn;
             static sLinkLayerParameters link{1, 0, 0, false};
             return SerialTransceiverFT12_create(reinterpret_cast<SerialPort>(&portStandIn),
                                                 &link) == nullptr;
         }},
        {"CS101_ASDU_create", [] { return CS101_ASDU_create(nullptr, 0) == nullptr; }},
    };
    // The log is cleared per case so each count belongs to one creator.
    for (const auto &c : cases) {
        log.parameters.clear();
        // Only the first allocation fails, so one handler call shows the creator neither retries
        // nor reports twice.
        alloc_hooks::failNext(1);
        EXPECT_TRUE(c.createFails()) << c.name;
        EXPECT_EQ(log.parameters.size(), 1u) << c.name;
    }
}

// Without its entry store, or without its lock, a queue holds nothing and
// must neither crash nor write anywhere.
TEST_F(OutOfMemory, QueueWithoutStoreOrLockHoldsNothing)
{
    const uint8_t octets[4] = {1, 2, 3, 4};
    CS101_ASDU asdu = CS101_ASDU_create(octets, 4);
    ASSERT_NE(asdu, nullptr);
    struct Case {
        // In the case of one failure after one success the store was allocated, yet entryStore is
        // still expected null.
        int failing, after; // failing allocations, after so many successes
    };
    // the entry store (calloc), the store and the lock, the lock alone
    for (const Case c : {Case{1, 0}, Case{2, 0}, Case{1, 1}}) {
        const int failing = c.failing;
        sCS101_Queue queue;
        alloc_hooks::failNext(failing, c.after);
        CS101_Queue_initialize(&queue, 10);
        EXPECT_EQ(queue.entryStore, nullptr);
        EXPECT_EQ(queue.size, 0);
        // One handler call per failed allocation, whichever of the two failed.
        EXPECT_EQ(log.parameters.size(), static_cast<size_t>(failing));
        log.parameters.clear();
        CS101_Queue_enqueue(&queue, asdu);
        EXPECT_TRUE(CS101_Queue_isEmpty(&queue));
        EXPECT_TRUE(CS101_Queue_isFull(&queue)); // no room at all
        // The single enqueue above is counted as refused.
        EXPECT_EQ(CS101_Queue_getRefusedCount(&queue), 1u);
        uint8_t buffer[8];
        sBufferFrame bf;
        // With no entries, dequeue returns null instead of writing into the zero-size frame.
        EXPECT_EQ(CS101_Queue_dequeue(&queue, BufferFrame_initialize(&bf, buffer, 0)), nullptr);
        // Flush and dispose must both accept a queue without a store or a lock.
        CS101_Queue_flush(&queue);
        CS101_Queue_dispose(&queue);
    }
    CS101_ASDU_destroy(asdu);
}

// Capacity 2 with five enqueues forces overwrites; after initialisation neither those nor the
// dequeue may allocate.
TEST_F(OutOfMemory, QueueNeverAllocatesAfterInitialisation)
{
    const uint8_t octets[200] = {};
    CS101_ASDU asdu = CS101_ASDU_create(octets, 200);
    T104Frame frame = T104Frame_create();
    sCS101_Queue queue;
    CS101_Queue_initialize(&queue, 2);
    // Reset here so only the enqueue and dequeue calls below are counted.
    alloc_hooks::reset();
    for (int i = 0; i < 5; i++)
        CS101_Queue_enqueue(&queue, asdu);
    CS101_Queue_dequeue(&queue, reinterpret_cast<Frame>(frame));
    EXPECT_EQ(alloc_hooks::allocations(), 0);
    CS101_Queue_dispose(&queue);
    T104Frame_destroy(reinterpret_cast<Frame>(frame));
    CS101_ASDU_destroy(asdu);
}

// The thread is never started, so destroy must release the record without joining.
TEST_F(OutOfMemory, RefusedJoinableThreadIsFreedWithoutAJoin)
{
    bool ran = false;
    Thread t = Thread_create(
        [](void *p) -> void * {
            *static_cast<bool *>(p) = true;
            return nullptr;
        },
        &ran, false);
    ASSERT_NE(t, nullptr);
    // The next thread start is refused, so the function never runs.
    alloc_hooks::refuseNextThread();
    Thread_start(t);
    Thread_destroy(t); // would hang or crash joining a thread that never existed
    EXPECT_FALSE(ran);
}

// An auto-destroying thread that cannot start has no thread to free its record, so Thread_start
// must free it.
TEST_F(OutOfMemory, RefusedAutoDestroyingThreadDoesNotLeak)
{
    Thread t = Thread_create([](void *) -> void * { return nullptr; }, nullptr, true);
    ASSERT_NE(t, nullptr);
    // Watched before the start, since the record is freed inside Thread_start.
    alloc_hooks::watchFree(t);
    alloc_hooks::refuseNextThread();
    Thread_start(t);
    EXPECT_TRUE(alloc_hooks::watchedFreed());
}

TEST_F(OutOfMemory, AutoDestroyingThreadFreesItsRecord)
{
    // The thread posts this from its function, so the wait below ends only after the function ran.
    Semaphore ran = Semaphore_create(0);
    Thread t = Thread_create(
        [](void *p) -> void * {
            Semaphore_post(p);
            return nullptr;
        },
        ran, true);
    ASSERT_NE(t, nullptr);
    alloc_hooks::watchFree(t);
    Thread_start(t);
    Semaphore_wait(ran);
    // The record is freed after the function returns, on the thread itself; polling every
    // millisecond for up to five seconds waits for that without a fixed delay.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!alloc_hooks::watchedFreed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(alloc_hooks::watchedFreed());
    Semaphore_destroy(ran);
}
