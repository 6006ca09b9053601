/*
 * Replaces malloc, calloc, realloc, free and pthread_create through the linker's __wrap_ names,
 * forwarding to the __real_ ones unless a test has armed a failure. The armed state lives in
 * atomics, so allocations made on any thread draw from one shared count.
 */
#include "alloc_hooks.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <pthread.h>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t nmemb, size_t size);
void *__real_realloc(void *ptr, size_t size);
void __real_free(void *ptr);
int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                          void *arg);
}

namespace
{

std::atomic<int> failures{0};
std::atomic<int> successesFirst{0};
std::atomic<int> calls{0};
std::atomic<void *> watched{nullptr};
std::atomic<bool> freed{false};
std::atomic<bool> refuseThread{false};

// Each call is counted, then uses up one pending success before any pending failure. After
// failNext(1, 2), calls one and two succeed, call three fails and later calls succeed.
bool shouldFail()
{
    calls.fetch_add(1, std::memory_order_relaxed);
    int pass = successesFirst.load();
    while (pass > 0) {
        // compare_exchange_weak reloads pass when it loses a race, so the loop retries on the
        // fresh value and stops once another thread has drained it to zero.
        if (successesFirst.compare_exchange_weak(pass, pass - 1))
            return false;
    }
    int left = failures.load();
    while (left > 0) {
        if (failures.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

} // namespace

extern "C" {

void *__wrap_malloc(size_t size)
{
    return shouldFail() ? nullptr : __real_malloc(size);
}

void *__wrap_calloc(size_t nmemb, size_t size)
{
    return shouldFail() ? nullptr : __real_calloc(nmemb, size);
}

void *__wrap_realloc(void *ptr, size_t size)
{
    return shouldFail() ? nullptr : __real_realloc(ptr, size);
}

void __wrap_free(void *ptr)
{
    // Only the address is compared, and before the block is released. A null free never matches.
    if (ptr != nullptr && ptr == watched.load())
        freed = true;
    __real_free(ptr);
}

int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                          void *arg)
{
    // exchange clears the flag as it reads it, so one request refuses exactly one call.
    if (refuseThread.exchange(false))
        return EAGAIN;
    return __real_pthread_create(thread, attr, start, arg);
}
}

namespace alloc_hooks
{

void failNext(int count, int after)
{
    successesFirst = after;
    failures = count;
}

int allocations()
{
    return calls.load();
}

void reset()
{
    failures = 0;
    successesFirst = 0;
    calls = 0;
    watched = nullptr;
    freed = false;
    refuseThread = false;
}

void watchFree(void *block)
{
    freed = false;
    watched = block;
}

bool watchedFreed()
{
    return freed.load();
}

void refuseNextThread()
{
    refuseThread = true;
}

} // namespace alloc_hooks
