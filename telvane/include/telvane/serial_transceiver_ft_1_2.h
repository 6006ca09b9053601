/* SerialTransceiverFT12: cuts a serial octet stream into FT 1.2 frames
 * (IEC 60870-5-1 clause 6.2.4.2) by their first octet and length, and writes
 * frames. A variable frame is at most 261 octets (L at most 255). Frame
 * contents (repeated length, checksum, end octet) are left to the link layer. */
#ifndef TELVANE_SERIAL_TRANSCEIVER_FT_1_2_H
#define TELVANE_SERIAL_TRANSCEIVER_FT_1_2_H

#include <stdbool.h>
#include <stdint.h>

#include "serial_port.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Link layer settings owned by the caller; the transceiver reads only
 * addressLength (0, 1 or 2 link address octets), at each fixed frame. */
struct sLinkLayerParameters {
    int addressLength;
    int timeoutForAck;     /* ms; for the link layer, not read here */
    int timeoutRepeat;     /* ms; for the link layer, not read here */
    bool useSingleCharACK; /* for the link layer, not read here */
};

typedef struct sLinkLayerParameters *LinkLayerParameters;

typedef struct sSerialTransceiverFT12 *SerialTransceiverFT12;

/* Sees every frame: sent true for a frame being sent, false for one received. */
typedef void (*RawMessageHandler)(void *parameter, uint8_t *msg, int msgSize, bool sent);
/* Receives one complete frame, in the caller's buffer. */
typedef void (*FrameReceivedHandler)(void *parameter, uint8_t *msg, int msgSize);

/* Timeouts 10 ms (first octet) and 300 ms (each further octet), no raw
 * handler. Neither the port nor the parameters are owned. Null when either
 * is null, when addressLength is not 0, 1 or 2 (the FT 1.2 link address
 * lengths), or when out of memory. */
SerialTransceiverFT12 SerialTransceiverFT12_create(SerialPort serialPort,
                                                   LinkLayerParameters linkLayerParameters);
void SerialTransceiverFT12_destroy(SerialTransceiverFT12 self);

void SerialTransceiverFT12_setTimeouts(SerialTransceiverFT12 self, int firstOctetTimeout,
                                       int interOctetTimeout);
void SerialTransceiverFT12_setRawMessageHandler(SerialTransceiverFT12 self,
                                                RawMessageHandler handler, void *parameter);
int SerialTransceiverFT12_getBaudRate(SerialTransceiverFT12 self);

/* Reports the frame to the raw handler (sent true), then writes it. */
void SerialTransceiverFT12_sendMessage(SerialTransceiverFT12 self, uint8_t *msg, int msgSize);

/* Reads at most one frame into buffer (room for 261 octets: FT 1.2 with
 * L = 255) and hands it to handler. Returns quietly on an idle line, a
 * cut-short frame, a bad first octet, or a fixed frame while addressLength
 * has been changed to a value other than 0, 1 or 2 (after the last two the
 * port's input is discarded). */
void SerialTransceiverFT12_readNextMessage(SerialTransceiverFT12 self, uint8_t *buffer,
                                           FrameReceivedHandler handler, void *parameter);

#ifdef __cplusplus
}
#endif

#endif
