#include <stdlib.h>

#include <telvane/lib_memory.h>

/* Written before the parameter and read in the same order; install the
 * handler before other threads allocate. */
static OutOfMemoryHandler exceptionHandler = NULL;
static void *exceptionHandlerParameter = NULL;

void Memory_installExceptionHandler(OutOfMemoryHandler handler, void *parameter)
{
    exceptionHandler = handler;
    exceptionHandlerParameter = parameter;
}

static void noMemoryAvailableHandler(void)
{
    OutOfMemoryHandler handler = exceptionHandler;

    if (handler != NULL)
        handler(exceptionHandlerParameter);
}

void *Memory_malloc(size_t size)
{
    void *block = malloc(size);

    if (block == NULL)
        noMemoryAvailableHandler();
    return block;
}

void *Memory_calloc(size_t nmemb, size_t size)
{
    void *block = calloc(nmemb, size);

    if (block == NULL)
        noMemoryAvailableHandler();
    return block;
}

void *Memory_realloc(void *ptr, size_t size)
{
    /* Some allocators free the block on a zero size and return null, which
     * would read as a failure that kept the old block: ask for one octet. */
    void *block = realloc(ptr, size != 0 ? size : 1);

    if (block == NULL)
        noMemoryAvailableHandler();
    return block;
}

void Memory_free(void *ptr)
{
    free(ptr);
}
