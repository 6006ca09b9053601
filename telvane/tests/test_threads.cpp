// Threads and semaphores, and the queue under concurrent producers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <telvane/buffer_frame.h>
#include <telvane/cs101_asdu.h>
#include <telvane/cs101_queue.h>
#include <telvane/thread_linux.h>

namespace
{

using Clock = std::chrono::steady_clock;

// Milliseconds from `since` to now on the monotonic clock, truncated toward zero by duration_cast.
long elapsedMs(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Shared between the test and one waiting thread; passed is atomic because the thread writes it
// while the test reads it.
struct Waiter {
    Semaphore sem;
    std::atomic<bool> passed{false};
};

// Thread body: blocks on the semaphore, then records that the wait returned.
void *waitOnce(void *p)
{
    auto *w = static_cast<Waiter *>(p);
    Semaphore_wait(w->sem);
    w->passed = true;
    return nullptr;
}

} // namespace

TEST(Thread, DestroyWithoutStartFreesWithoutWaiting)
{
    Thread t = Thread_create([](void *) -> void * { return nullptr; }, nullptr, false);
    ASSERT_NE(t, nullptr);
    Thread_destroy(t); // no join of a thread that never existed; ASan checks the free
}

// The body sleeps 50 ms before it sets done, so done reads true only if Thread_destroy waited for
// the body to end.
TEST(Thread, DestroyJoinsARunningThread)
{
    std::atomic<bool> done{false};
    Thread t = Thread_create(
        [](void *p) -> void * {
            Thread_sleep(50);
            static_cast<std::atomic<bool> *>(p)->store(true);
            return nullptr;
        },
        &done, false);
    ASSERT_NE(t, nullptr);
    Thread_start(t);
    Thread_destroy(t);
    EXPECT_TRUE(done.load());
}

// Each of the 20 threads is created with auto-destroy set and is never destroyed by the test; the
// semaphore starts at zero and counts the bodies that ran.
TEST(Thread, AutoDestroyingThreadRunsWithoutTheCaller)
{
    Semaphore ran = Semaphore_create(0);
    ASSERT_NE(ran, nullptr);
    for (int i = 0; i < 20; i++) {
        Thread t = Thread_create(
            [](void *p) -> void * {
                Semaphore_post(p);
                return nullptr;
            },
            ran, true);
        ASSERT_NE(t, nullptr);
        Thread_start(t); // the record is the thread's from here on
    }
    // The twenty waits return only after all twenty bodies have posted, and only then is the
    // semaphore destroyed.
    for (int i = 0; i < 20; i++)
        Semaphore_wait(ran);
    Semaphore_destroy(ran);
}

TEST(Thread, SleepWaitsTheGivenTime)
{
    auto start = Clock::now();
    // A zero-length sleep must return in under 20 ms; the 250 ms sleep must last at least that
    // long and less than 2 s.
    Thread_sleep(0);
    EXPECT_LT(elapsedMs(start), 20);
    start = Clock::now();
    Thread_sleep(250);
    const long slept = elapsedMs(start);
    EXPECT_GE(slept, 250);
    EXPECT_LT(slept, 2000);
}

TEST(Semaphore, BlocksUntilPosted)
{
    // With an initial count of 1 the count is taken first, so in both runs the waiter thread
    // starts against a count of zero.
    for (int initial : {0, 1}) {
        Waiter w;
        w.sem = Semaphore_create(initial);
        ASSERT_NE(w.sem, nullptr);
        if (initial == 1)
            Semaphore_wait(w.sem); // the first wait takes the lock at once

        Thread t = Thread_create(waitOnce, &w, false);
        Thread_start(t);
        // For these 100 ms the waiter must stay blocked.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(w.passed.load()) << "initial " << initial;
        Semaphore_post(w.sem);
        // Thread_destroy joins the waiter, so once the post has been made it must have passed.
        Thread_destroy(t);
        EXPECT_TRUE(w.passed.load()) << "initial " << initial;
        Semaphore_destroy(w.sem);
    }
}

// Producers enqueue while a consumer dequeues under the queue lock: every
// entry comes out whole and nothing is lost while the ring never fills.
TEST(QueueConcurrency, ProducersAndLockedConsumer)
{
    sCS101_Queue queue;
    CS101_Queue_initialize(&queue, 1000);
    constexpr int producers = 4, perProducer = 200;
    std::atomic<int> finished{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; i++) {
                uint8_t octets[40];
                for (auto &o : octets)
                    o = static_cast<uint8_t>(p);
                // The ASDU is destroyed right after enqueue, so the octet check below needs the
                // entry to hold the 40 octets itself.
                CS101_ASDU a = CS101_ASDU_create(octets, sizeof octets);
                CS101_Queue_enqueue(&queue, a);
                CS101_ASDU_destroy(a);
            }
            finished++;
        });
    }
    // one more producer offers only ASDUs too long for an entry: each is
    // refused and counted, and none reaches the consumer
    threads.emplace_back([&] {
        std::vector<uint8_t> octets(300, 0xFF);
        CS101_ASDU a = CS101_ASDU_create(octets.data(), 300);
        for (int i = 0; i < perProducer; i++)
            CS101_Queue_enqueue(&queue, a);
        CS101_ASDU_destroy(a);
    });
    int received = 0;
    // Only the 4 x 200 = 800 ASDUs of 40 octets are expected; the loop ends when all of them have
    // come out.
    while (received < producers * perProducer) {
        uint8_t buffer[64];
        sBufferFrame bf;
        Frame f = BufferFrame_initialize(&bf, buffer, 0);
        CS101_Queue_lock(&queue);
        Frame got = CS101_Queue_dequeue(&queue, f);
        CS101_Queue_unlock(&queue);
        // An empty queue while producers still run is no error: the consumer yields and tries
        // again.
        if (got == nullptr) {
            ASSERT_TRUE(finished < producers || received < producers * perProducer);
            std::this_thread::yield();
            continue;
        }
        // A size of 40 shows that no 300-octet ASDU got through; all 40 octets equal to the first
        // shows that no entry mixes two producers' data.
        ASSERT_EQ(Frame_getMsgSize(f), 40);
        for (int i = 1; i < 40; i++)
            ASSERT_EQ(buffer[i], buffer[0]);
        received++;
    }
    for (auto &t : threads)
        t.join();
    // Once every thread has joined, nothing may be left, exactly one refusal per oversized offer
    // (200) must be counted, and no entry may have been overwritten.
    EXPECT_TRUE(CS101_Queue_isEmpty(&queue));
    EXPECT_EQ(CS101_Queue_getRefusedCount(&queue), static_cast<uint32_t>(perProducer));
    EXPECT_EQ(CS101_Queue_getOverwrittenCount(&queue), 0u);
    CS101_Queue_dispose(&queue);
}
