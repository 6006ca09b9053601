/*
 * Builds IEC 60870-5-104 APDUs in a fixed array behind the generic Frame interface. Create writes
 * the start octet and sets the size past the six-octet APCI. Callers then append ASDU octets
 * through the function table. prepareToSend fills in the length and sequence octets last.
 * t104FrameVFT is initialised by position, so its order must match the members of sFrameVFT.
 */
#include <stdlib.h>
#include <string.h>

#include <telvane/cs104_frame.h>
#include <telvane/lib_memory.h>

#include "octet_copy.h"

enum {
    APDU_START = 0x68,
    APCI_SIZE = 6,
    /* Start octet, length octet and at most 253 octets behind them
     * (IEC 60870-5-104 clause 5); the array holds one octet more. */
    APDU_MAX_SIZE = 255,
};

struct sT104Frame {
    FrameVFT vft;
    uint8_t buffer[APDU_MAX_SIZE + 1];
    /* Counts every octet used, including the start octet and the APCI. It begins at APCI_SIZE, so
       the first ASDU octet lands at index 6. */
    int msgSize;
};

static const struct sFrameVFT t104FrameVFT = {
    T104Frame_destroy,    T104Frame_resetFrame, T104Frame_setNextByte,  T104Frame_appendBytes,
    T104Frame_getMsgSize, T104Frame_getBuffer,  T104Frame_getSpaceLeft,
};

T104Frame T104Frame_create(void)
{
    T104Frame self = (T104Frame)Memory_malloc(sizeof(struct sT104Frame));

    if (self == NULL)
        return NULL;
    /* Zeroed so that APCI octets not yet written read as zero until prepareToSend fills them. */
    memset(self->buffer, 0, sizeof(self->buffer));
    self->vft = &t104FrameVFT;
    /* Only the start octet is preset; resetFrame keeps it and only drops the size back to
       APCI_SIZE. */
    self->buffer[0] = APDU_START;
    self->msgSize = APCI_SIZE;
    return self;
}

void T104Frame_destroy(Frame self)
{
    free(self);
}

void T104Frame_resetFrame(Frame self)
{
    ((T104Frame)self)->msgSize = APCI_SIZE;
}

/* A write that would take the message past APDU_MAX_SIZE is not made, so
 * the frame never leaves its array whatever its writer does. */
void T104Frame_setNextByte(Frame self, uint8_t byte)
{
    T104Frame frame = (T104Frame)self;

    /* At APDU_MAX_SIZE the octet is dropped without notice, so the caller must check getSpaceLeft
       to learn of it. */
    if (frame->msgSize < APDU_MAX_SIZE)
        frame->buffer[frame->msgSize++] = byte;
}

void T104Frame_appendBytes(Frame self, const uint8_t *bytes, int numberOfBytes)
{
    T104Frame frame = (T104Frame)self;

    /* The bound is written as a subtraction so it cannot overflow. With msgSize 250, five octets
       fit and give 255, while six are refused whole: nothing is copied in part. */
    if (numberOfBytes <= 0 || numberOfBytes > APDU_MAX_SIZE - frame->msgSize)
        return;
    /* The ascending copy keeps the result defined when bytes points into this frame's own buffer. */
    copyOctetsAscending(frame->buffer + frame->msgSize, bytes, numberOfBytes);
    frame->msgSize += numberOfBytes;
}

int T104Frame_getMsgSize(Frame self)
{
    return ((T104Frame)self)->msgSize;
}

uint8_t *T104Frame_getBuffer(Frame self)
{
    return ((T104Frame)self)->buffer;
}

int T104Frame_getSpaceLeft(Frame self)
{
    return APDU_MAX_SIZE - ((T104Frame)self)->msgSize;
}

void T104Frame_prepareToSend(T104Frame self, int sendSequenceNumber, int receiveSequenceNumber)
{
    unsigned int send = (unsigned int)sendSequenceNumber;
    unsigned int receive = (unsigned int)receiveSequenceNumber;

    /* The length counts every octet after the start and length octets: a msgSize of 20 gives 18. */
    self->buffer[1] = (uint8_t)(self->msgSize - 2);
    /* Each sequence number is split into a low part shifted left one bit and a high octet. Send
       300 gives 44 * 2 = 88 in octet 2 and 300 / 128 = 2 in octet 3. */
    self->buffer[2] = (uint8_t)((send % 128) * 2);
    self->buffer[3] = (uint8_t)(send / 128);
    self->buffer[4] = (uint8_t)((receive % 128) * 2);
    self->buffer[5] = (uint8_t)(receive / 128);
}
