// ubusd: giving freed heap memory back to the system.
//
// glibc keeps freed blocks in its heap; after a client that held megabytes
// has gone, the broker asks it to return them. Other allocators hand large
// blocks back by themselves.
#include <malloc.h>

#include "ubusd.h"

namespace ubusd
{

#if defined(__GLIBC__)
void release_free_memory()
{
    malloc_trim(0);
}
#else
void release_free_memory() {}
#endif

} // namespace ubusd
