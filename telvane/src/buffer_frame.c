/*
 * A Frame kind that writes into a caller-supplied buffer. Initialize binds the buffer and a
 * starting size, points the record at the shared table so the Frame_* dispatchers reach these
 * functions, and clears the used flag. Writes advance msgSize, and resetFrame rewinds it to the
 * starting size. Destroy frees nothing; it only clears the flag that markAsUsed sets, so the
 * record can be handed out again.
 */
#include <telvane/buffer_frame.h>

#include "octet_copy.h"

/* Entries must stay in the slot order of struct sFrameVFT, because dispatch goes by position. */
static const struct sFrameVFT bufferFrameVFT = {
    BufferFrame_destroy,      BufferFrame_resetFrame, BufferFrame_setNextByte,
    BufferFrame_appendBytes,  BufferFrame_getMsgSize, BufferFrame_getBuffer,
    BufferFrame_getSpaceLeft,
};

Frame BufferFrame_initialize(BufferFrame self, uint8_t *buffer, int initialSize)
{
    self->vft = &bufferFrameVFT;
    self->buffer = buffer;
    self->msgSize = initialSize;
    self->initialSize = initialSize;
    self->isUsed = false;
    return (Frame)self;
}

void BufferFrame_destroy(Frame self)
{
    ((BufferFrame)self)->isUsed = false;
}

void BufferFrame_resetFrame(Frame self)
{
    BufferFrame frame = (BufferFrame)self;

    frame->msgSize = frame->initialSize;
}

void BufferFrame_setNextByte(Frame self, uint8_t byte)
{
    BufferFrame frame = (BufferFrame)self;

    /* Nothing is checked here; the caller must keep msgSize within the buffer it supplied. */
    frame->buffer[frame->msgSize++] = byte;
}

void BufferFrame_appendBytes(Frame self, const uint8_t *bytes, int numberOfBytes)
{
    BufferFrame frame = (BufferFrame)self;

    /* A count of zero or less leaves the frame unchanged and copies nothing. */
    if (numberOfBytes <= 0)
        return;
    copyOctetsAscending(frame->buffer + frame->msgSize, bytes, numberOfBytes);
    frame->msgSize += numberOfBytes;
}

int BufferFrame_getMsgSize(Frame self)
{
    return ((BufferFrame)self)->msgSize;
}

uint8_t *BufferFrame_getBuffer(Frame self)
{
    return ((BufferFrame)self)->buffer;
}

int BufferFrame_getSpaceLeft(Frame self)
{
    BufferFrame frame = (BufferFrame)self;

    return frame->initialSize - frame->msgSize;
}

bool BufferFrame_isUsed(BufferFrame self)
{
    return self->isUsed;
}

void BufferFrame_markAsUsed(BufferFrame self)
{
    self->isUsed = true;
}
