/* Frame: a growable octet message reached through a table of seven
 * operations. BufferFrame and T104Frame are the two kinds. No operation
 * checks capacity: the writer must stay within the room it has. */
#ifndef TELVANE_FRAME_H
#define TELVANE_FRAME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sFrame *Frame;

/* Operation table, in this slot order; one static table per kind. */
struct sFrameVFT {
    void (*destroy)(Frame self);
    void (*resetFrame)(Frame self);
    void (*setNextByte)(Frame self, uint8_t byte);
    void (*appendBytes)(Frame self, const uint8_t *bytes, int numberOfBytes);
    int (*getMsgSize)(Frame self);
    uint8_t *(*getBuffer)(Frame self);
    int (*getSpaceLeft)(Frame self);
};

typedef const struct sFrameVFT *FrameVFT;

/* Every frame record starts with its table. */
struct sFrame {
    FrameVFT vft;
};

/* Dispatchers: call the frame's slot with the frame first. */
void Frame_destroy(Frame self);
void Frame_resetFrame(Frame self);
void Frame_setNextByte(Frame self, uint8_t byte);
void Frame_appendBytes(Frame self, const uint8_t *bytes, int numberOfBytes);
int Frame_getMsgSize(Frame self);
uint8_t *Frame_getBuffer(Frame self);
int Frame_getSpaceLeft(Frame self);

#ifdef __cplusplus
}
#endif

#endif
