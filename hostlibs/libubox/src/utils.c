/*
 * utils.c - calloc_a: one zeroed allocation holding several objects.
 */
#include <libubox/utils.h>

#include <stdarg.h>
#include <stdlib.h>

/* Every part starts at a multiple of sizeof(size_t). */
#define C_PTR_ALIGN (sizeof(size_t))
/* Negating the unsigned alignment gives a mask that clears the low bits. With 8: (13 + 7) & mask =
   16. */
#define C_PTR_MASK (-C_PTR_ALIGN)

void *__calloc_a(size_t len, ...)
{
    va_list ap, ap1;
    void *ret;
    void **cur_addr;
    size_t cur_len;
    size_t alloc_len = 0;
    char *ptr;

    va_start(ap, len);

    va_copy(ap1, ap);
    cur_len = len;
    /* The first pass sums the padded sizes of the leading object and of each (pointer, length)
       pair up to the NULL pointer. Wraparound in the rounding or in the sum returns NULL. */
    for (;;) {
        size_t part = (cur_len + C_PTR_ALIGN - 1) & C_PTR_MASK;

        if (part < cur_len || alloc_len + part < alloc_len) {
            va_end(ap1);
            va_end(ap);
            return NULL;
        }
        alloc_len += part;
        cur_addr = va_arg(ap1, void **);
        if (!cur_addr)
            break;
        cur_len = va_arg(ap1, size_t);
    }
    va_end(ap1);

    /* calloc zeroes every part at once. */
    ptr = calloc(1, alloc_len);
    if (!ptr) {
        va_end(ap);
        return NULL;
    }

    ret = ptr;
    /* The second pass walks the untouched va_list and points each *cur_addr at its part after the
       leading object. The leading object is returned, so one free releases every part. */
    ptr += (len + C_PTR_ALIGN - 1) & C_PTR_MASK;
    for (;;) {
        cur_addr = va_arg(ap, void **);
        if (!cur_addr)
            break;
        cur_len = va_arg(ap, size_t);
        *cur_addr = ptr;
        ptr += (cur_len + C_PTR_ALIGN - 1) & C_PTR_MASK;
    }
    va_end(ap);

    return ret;
}
