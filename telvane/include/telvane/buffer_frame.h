/* BufferFrame: a Frame over an octet buffer that the caller owns. It never
 * allocates, so other records embed it. */
#ifndef TELVANE_BUFFER_FRAME_H
#define TELVANE_BUFFER_FRAME_H

#include <stdbool.h>
#include <stdint.h>

#include "frame.h"

#ifdef __cplusplus
extern "C" {
#endif

struct sBufferFrame {
    FrameVFT vft;    /* always the BufferFrame table */
    uint8_t *buffer; /* the caller's buffer, not owned */
    int msgSize;     /* message size = index of the next octet written */
    int initialSize; /* size set by initialisation and resetFrame */
    bool isUsed;     /* in-use mark for owners that pool frames */
};

typedef struct sBufferFrame *BufferFrame;

/* Lays the frame over buffer with initialSize octets already in it and
 * returns self as a Frame. buffer may be null while nothing is written. */
Frame BufferFrame_initialize(BufferFrame self, uint8_t *buffer, int initialSize);

/* Clears the in-use mark only; nothing is released. */
void BufferFrame_destroy(Frame self);
void BufferFrame_resetFrame(Frame self);
/* No capacity check: the caller's buffer must have room. An append of 0 or
 * fewer octets leaves the frame unchanged. */
void BufferFrame_setNextByte(Frame self, uint8_t byte);
void BufferFrame_appendBytes(Frame self, const uint8_t *bytes, int numberOfBytes);
int BufferFrame_getMsgSize(Frame self);
/* The start of the caller's buffer (not buffer + initialSize). */
uint8_t *BufferFrame_getBuffer(Frame self);
/* initialSize - msgSize: the record knows no capacity of the caller's buffer,
 * so this is 0 after initialisation and negative once octets are written. */
int BufferFrame_getSpaceLeft(Frame self);

bool BufferFrame_isUsed(BufferFrame self);
void BufferFrame_markAsUsed(BufferFrame self);

#ifdef __cplusplus
}
#endif

#endif
