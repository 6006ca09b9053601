/* Private to the frame modules: the append copy of every frame kind. */
#ifndef TELVANE_OCTET_COPY_H
#define TELVANE_OCTET_COPY_H

#include <stdint.h>
#include <string.h>

/* Copies count octets from `from` to `to` one by one in ascending order, so
 * appending part of a frame's own message is well defined. Only a target
 * that starts inside the source needs the octet loop; memmove gives the same
 * result everywhere else. */
static inline void copyOctetsAscending(uint8_t *to, const uint8_t *from, int count)
{
    uintptr_t t = (uintptr_t)to, f = (uintptr_t)from;
    int i;

    if (count <= 0)
        return;
    if (t > f && t - f < (uintptr_t)count) {
        for (i = 0; i < count; i++)
            to[i] = from[i];
        return;
    }
    memmove(to, from, (size_t)count);
}

#endif
