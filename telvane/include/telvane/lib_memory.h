/* Memory wrappers: every allocation of the library goes through these, so a
 * failed allocation reaches the one process-wide out-of-memory handler. */
#ifndef TELVANE_LIB_MEMORY_H
#define TELVANE_LIB_MEMORY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*OutOfMemoryHandler)(void *parameter);

/* Installs (or, with a null handler, removes) the out-of-memory handler.
 * Install it before other threads allocate through the library. */
void Memory_installExceptionHandler(OutOfMemoryHandler handler, void *parameter);

/* Each returns the platform allocator's block, or null after the installed
 * handler has run once. A failed Memory_realloc leaves the old block valid
 * and owned by the caller; a size of 0 gives a (minimal) block, never a
 * failure. */
void *Memory_malloc(size_t size);
void *Memory_calloc(size_t nmemb, size_t size);
void *Memory_realloc(void *ptr, size_t size);

/* free(ptr); null is accepted. Interchangeable with the platform's free. */
void Memory_free(void *ptr);

#ifdef __cplusplus
}
#endif

#endif
