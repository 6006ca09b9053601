/*
 * Holds an already encoded ASDU as a length plus a flexible array of octets in one allocation, so
 * CS101_ASDU_destroy frees both at once; encode replays those octets into a frame.
 */
#include <string.h>

#include <telvane/cs101_asdu.h>
#include <telvane/lib_memory.h>

struct sCS101_ASDU {
    int size;
    uint8_t octets[]; /* the prepared encoding */
};

CS101_ASDU CS101_ASDU_create(const uint8_t *octets, int size)
{
    CS101_ASDU self;

    if (size < 0)
        return NULL;
    self = (CS101_ASDU)Memory_malloc(sizeof(struct sCS101_ASDU) + (size_t)size);
    if (self == NULL)
        return NULL;
    self->size = size;
    /* A size of 0 copies nothing, so octets may be NULL in that case. */
    if (size > 0)
        memcpy(self->octets, octets, (size_t)size);
    return self;
}

void CS101_ASDU_destroy(CS101_ASDU self)
{
    Memory_free(self);
}

int CS101_ASDU_getSize(CS101_ASDU self)
{
    return self->size;
}

const uint8_t *CS101_ASDU_getOctets(CS101_ASDU self)
{
    return self->octets;
}

bool CS101_ASDU_encode(CS101_ASDU self, Frame frame)
{
    /* Returns true whatever the frame did with the octets; only the frame's own state shows
       whether they fit. */
    Frame_appendBytes(frame, self->octets, self->size);
    return true;
}
