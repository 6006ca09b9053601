/*
 * avl-cmp.c - ready-made avl comparators.
 */
#include <string.h>

#include <libubox/avl-cmp.h>

/* Two avl comparators that ignore ptr: one orders NUL-terminated string keys with strcmp, the
   other orders keys by address. */
int avl_strcmp(const void *k1, const void *k2, void *ptr)
{
    (void)ptr;
    return strcmp(k1, k2);
}

int avl_pointer_cmp(const void *k1, const void *k2, void *ptr)
{
    (void)ptr;
    if (k1 == k2)
        return 0;
    return (const char *)k1 < (const char *)k2 ? -1 : 1;
}
