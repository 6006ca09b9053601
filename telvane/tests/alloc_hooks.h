// Hooks around the allocator and pthread_create for this test binary (linked
// with -Wl,--wrap): allocations fail on demand, frees of one watched block
// are noticed, and thread creation can be refused.
#pragma once

#include <cstddef>

namespace alloc_hooks
{

// After `after` more successful calls, the next `count` calls of malloc,
// calloc or realloc return null.
void failNext(int count, int after = 0);
// Number of allocation calls since the last reset.
int allocations();
void reset();
// Notices when `block` is passed to free.
void watchFree(void *block);
bool watchedFreed();
// The next pthread_create returns EAGAIN without starting a thread.
void refuseNextThread();

} // namespace alloc_hooks
