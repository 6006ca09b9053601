/*
 * Dispatches each generic Frame call through the object's own function table, so callers need not
 * know which frame kind they hold.
 */
#include <telvane/frame.h>

void Frame_destroy(Frame self)
{
    /* Destroy goes through the table too, so the concrete kind frees its own object. */
    self->vft->destroy(self);
}

void Frame_resetFrame(Frame self)
{
    self->vft->resetFrame(self);
}

void Frame_setNextByte(Frame self, uint8_t byte)
{
    self->vft->setNextByte(self, byte);
}

void Frame_appendBytes(Frame self, const uint8_t *bytes, int numberOfBytes)
{
    self->vft->appendBytes(self, bytes, numberOfBytes);
}

int Frame_getMsgSize(Frame self)
{
    return self->vft->getMsgSize(self);
}

uint8_t *Frame_getBuffer(Frame self)
{
    return self->vft->getBuffer(self);
}

int Frame_getSpaceLeft(Frame self)
{
    return self->vft->getSpaceLeft(self);
}
