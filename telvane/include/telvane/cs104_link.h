/* The controlling station's side of one IEC 60870-5-104 connection: the
 * STARTDT / STOPDT / TESTFR procedures, the send and receive sequence
 * numbers with their checks, the window k, the acknowledgement after w
 * received I-frames, and the timers t1, t2 and t3 (IEC 60870-5-104 clauses
 * 5 and 6.9). t0, the connect time-out, belongs to whoever makes the TCP
 * connection.
 *
 * The link owns no socket and no clock. Its owner hands it each APDU that
 * arrives (cut by CS104_APCIReader) and the current time, calls
 * CS104_Link_tick when CS104_Link_getNextDeadline has come, and writes out
 * what the `send` handler gives it. A result other than CS104_CLOSE_NONE
 * tells the owner to close the connection; the link has then forgotten it.
 *
 * Times are milliseconds of a clock that never goes back (CLOCK_MONOTONIC).
 *
 * Error contract: create returns null on bad parameters or without memory;
 * sendASDU returns false when the APDU may not be sent now; receive and tick
 * report a connection to close by their result. No handler is called on an
 * error. */
#ifndef TELVANE_CS104_LINK_H
#define TELVANE_CS104_LINK_H

#include <stdbool.h>
#include <stdint.h>

#include "cs104_apci.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int k;  /* 1 to 32767: I-frames sent and not acknowledged, at most */
    int w;  /* 1 to 32767: received I-frames acknowledged at the latest after w */
    int t1; /* ms, > 0: acknowledgement of a sent I-frame, con of a sent U-frame */
    int t2; /* ms, > 0 and < t1: acknowledgement of received I-frames */
    int t3; /* ms, > 0: idle time before TESTFR act */
} CS104_LinkParameters;

/* Fills the usual defaults: k 12, w 8, t1 15 s, t2 10 s, t3 20 s. */
void CS104_LinkParameters_setDefaults(CS104_LinkParameters *self);

typedef enum {
    CS104_LINK_CLOSED,   /* no connection */
    CS104_LINK_STARTING, /* STARTDT act sent, con awaited */
    CS104_LINK_ACTIVE,   /* data transfer */
    CS104_LINK_STOPPING, /* STOPDT act sent, con awaited */
    CS104_LINK_STOPPED,  /* STOPDT con received, or STOPDT act of the station
                            confirmed */
} CS104_LinkState;

typedef enum {
    CS104_CLOSE_NONE,
    CS104_CLOSE_T1,       /* t1 ran out */
    CS104_CLOSE_SEQUENCE, /* an unexpected N(S), or an N(R) for frames never sent */
    CS104_CLOSE_PROTOCOL, /* an APDU that is not APCI */
} CS104_CloseReason;

typedef struct {
    /* Write these octets (one whole APDU) to the connection. */
    void (*send)(void *context, const uint8_t *apdu, int size);
    /* An ASDU arrived in sequence. The octets are valid during the call;
     * the handler may call CS104_Link_sendASDU. True: taken. False: refused
     * for now (its consumer cannot take more); the I-frame then counts as
     * not received, is not acknowledged, and the owner hands the same APDU
     * to CS104_Link_receive again later (a handler that refuses sends
     * nothing). The station's window k throttles it meanwhile. */
    bool (*asdu)(void *context, const uint8_t *asdu, int size);
    /* The state changed (STARTDT con, STOPDT con, the station's own
     * STOPDT act). */
    void (*state)(void *context, CS104_LinkState state);
} CS104_LinkHandlers;

/* Counted over every connection of the link. */
typedef struct {
    uint64_t iFramesReceived, iFramesSent;
    uint64_t sFramesReceived, sFramesSent;
    uint64_t uFramesReceived, uFramesSent;
    uint64_t t1Expiries;
    uint64_t sequenceErrors;
} CS104_LinkStatistics;

typedef struct sCS104_Link *CS104_Link;

/* A link in state CLOSED. `handlers` is copied; `send` and `asdu` must be
 * set, `state` may be null. Null when a parameter is out of range or
 * memory runs out (the out-of-memory handler has run). */
CS104_Link CS104_Link_create(const CS104_LinkParameters *parameters,
                             const CS104_LinkHandlers *handlers, void *context);
void CS104_Link_destroy(CS104_Link self);

/* A TCP connection is up: sequence numbers start at 0, STARTDT act is sent
 * and the state becomes STARTING. */
void CS104_Link_connected(CS104_Link self, uint64_t nowMs);

/* The connection is gone (closed by either side): the state becomes
 * CLOSED and every timer stops. */
void CS104_Link_disconnected(CS104_Link self);

/* Handles one whole APDU from the connection. */
CS104_CloseReason CS104_Link_receive(CS104_Link self, const uint8_t *apdu, int size,
                                     uint64_t nowMs);

/* Handles the timers that have run out by `nowMs`. */
CS104_CloseReason CS104_Link_tick(CS104_Link self, uint64_t nowMs);

/* When tick must next run, or 0 when no timer runs. */
uint64_t CS104_Link_getNextDeadline(CS104_Link self);

/* True in state ACTIVE with fewer than k I-frames unacknowledged. */
bool CS104_Link_canSend(CS104_Link self);

/* Sends one ASDU (1 to 249 octets) as an I-frame. False, and nothing sent,
 * when canSend is false or the size is out of range. */
bool CS104_Link_sendASDU(CS104_Link self, const uint8_t *asdu, int size, uint64_t nowMs);

/* From ACTIVE: acknowledges what was received, sends STOPDT act and waits
 * for its con (state STOPPING). I-frames that still arrive are taken and
 * acknowledged at once; STOPDT con makes the state STOPPED, and t1 without
 * it closes (CS104_CLOSE_T1). False in any other state. */
bool CS104_Link_stop(CS104_Link self, uint64_t nowMs);

/* From STOPPED: sends STARTDT act again (state STARTING). False in any
 * other state. */
bool CS104_Link_start(CS104_Link self, uint64_t nowMs);

/* Acknowledges every I-frame taken so far with an S-frame now, if any is
 * unacknowledged (after a pause in which refused frames waited). */
void CS104_Link_acknowledge(CS104_Link self);

CS104_LinkState CS104_Link_getState(CS104_Link self);
/* V(S) and V(R) of the connection: the next N(S) to send and to receive. */
int CS104_Link_getSendSequence(CS104_Link self);
int CS104_Link_getReceiveSequence(CS104_Link self);
/* I-frames sent and not yet acknowledged. */
int CS104_Link_getUnacknowledged(CS104_Link self);
void CS104_Link_getStatistics(CS104_Link self, CS104_LinkStatistics *statistics);

const char *CS104_CloseReason_getName(CS104_CloseReason reason);
const char *CS104_LinkState_getName(CS104_LinkState state);

#ifdef __cplusplus
}
#endif

#endif
