/* T104Frame: a heap frame holding one IEC 60870-5-104 APDU. Octets 0 to 5
 * are the APCI (0x68, length, four control-field octets); the ASDU follows.
 * A message is at most 255 octets (IEC 60870-5-104 clause 5: APDU length
 * at most 253), so an ASDU at most 249. */
#ifndef TELVANE_CS104_FRAME_H
#define TELVANE_CS104_FRAME_H

#include <stdint.h>

#include "frame.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sT104Frame *T104Frame;

/* Returns a frame of size 6 starting with 0x68, or null when out of memory. */
T104Frame T104Frame_create(void);

/* Releases the frame; it must not be used afterwards. */
void T104Frame_destroy(Frame self);
/* Size back to 6; octets 0 to 5 keep what the last prepareToSend wrote. */
void T104Frame_resetFrame(Frame self);
/* A write that would take the message past 255 octets, and an append of 0
 * or fewer octets, leave the frame unchanged: check getSpaceLeft first. */
void T104Frame_setNextByte(Frame self, uint8_t byte);
void T104Frame_appendBytes(Frame self, const uint8_t *bytes, int numberOfBytes);
int T104Frame_getMsgSize(Frame self);
uint8_t *T104Frame_getBuffer(Frame self);
/* 255 - msgSize. */
int T104Frame_getSpaceLeft(Frame self);

/* Writes the APDU length and the I-format control field (sequence numbers
 * taken modulo 32768). Leaves the size and octet 0 unchanged. */
void T104Frame_prepareToSend(T104Frame self, int sendSequenceNumber, int receiveSequenceNumber);

#ifdef __cplusplus
}
#endif

#endif
