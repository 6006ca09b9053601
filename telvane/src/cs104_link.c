/*
 * Runs the link layer of an IEC 60870-5-104 connection as a state machine driven by the caller's
 * clock, doing no I/O itself. The owner reports connect and disconnect, feeds each received APDU
 * with the current time, and calls tick by the time getNextDeadline gives. The link answers
 * through the send, asdu and state handlers. connected begins with a STARTDT act; receive, tick
 * and sendASDU then keep V(S), V(R), the window of k unacknowledged sent frames, the count of w
 * received frames and the t1, t2 and t3 deadlines. Any close reason other than CS104_CLOSE_NONE
 * means the state has already been reset to closed.
 */
#include <string.h>

#include <telvane/cs104_link.h>
#include <telvane/lib_memory.h>

enum { NO_U_PENDING = 0 };

struct sCS104_Link {
    CS104_LinkParameters parameters;
    CS104_LinkHandlers handlers;
    void *context;
    CS104_LinkStatistics statistics;

    CS104_LinkState state;
    int sendSequence;    /* V(S) */
    int receiveSequence; /* V(R) */
    int acknowledged;    /* oldest N(S) sent and not acknowledged */
    int receivedUnacked; /* I-frames received since our last acknowledgement */
    int pendingU;        /* the U act awaiting its con, or NO_U_PENDING */

    /* Zero while no act is pending, since due() treats zero as no deadline. */
    uint64_t uDeadline;  /* t1 of pendingU */
    uint64_t t2Deadline; /* 0: nothing to acknowledge */
    uint64_t t3Deadline; /* 0: no idle test due */

    /* Send times of the unacknowledged I-frames, oldest at sentHead. */
    uint64_t *sentTimes;
    /* Ring index into the k slots of sentTimes. The frame that is i places past the oldest
       unacknowledged one keeps its time at (sentHead + i) % k. */
    int sentHead;
};

void CS104_LinkParameters_setDefaults(CS104_LinkParameters *self)
{
    self->k = 12;
    self->w = 8;
    self->t1 = 15000;
    /* t2 must stay below t1 or parametersValid rejects the set. */
    self->t2 = 10000;
    self->t3 = 20000;
}

static bool parametersValid(const CS104_LinkParameters *p)
{
    /* k and w must stay below the modulus. Outstanding counts are taken modulo it, so a full
       window of the modulus would read as zero. */
    return p->k >= 1 && p->k < CS104_SEQUENCE_MODULUS && p->w >= 1 &&
           p->w < CS104_SEQUENCE_MODULUS && p->t1 > 0 && p->t2 > 0 && p->t2 < p->t1 && p->t3 > 0;
}

CS104_Link CS104_Link_create(const CS104_LinkParameters *parameters,
                             const CS104_LinkHandlers *handlers, void *context)
{
    CS104_Link self;

    if (!parametersValid(parameters) || handlers->send == NULL || handlers->asdu == NULL)
        return NULL;
    self = (CS104_Link)Memory_calloc(1, sizeof(struct sCS104_Link));
    if (self == NULL)
        return NULL;
    /* One send time per frame the window allows; freed together with the link in
       CS104_Link_destroy. */
    self->sentTimes = (uint64_t *)Memory_calloc((size_t)parameters->k, sizeof(uint64_t));
    if (self->sentTimes == NULL) {
        Memory_free(self);
        return NULL;
    }
    self->parameters = *parameters;
    self->handlers = *handlers;
    self->context = context;
    self->state = CS104_LINK_CLOSED;
    return self;
}

void CS104_Link_destroy(CS104_Link self)
{
    if (self == NULL)
        return;
    Memory_free(self->sentTimes);
    Memory_free(self);
}

static int modulo(int value)
{
    /* The second modulo maps negative differences into range: -1 becomes CS104_SEQUENCE_MODULUS -
       1. */
    return ((value % CS104_SEQUENCE_MODULUS) + CS104_SEQUENCE_MODULUS) % CS104_SEQUENCE_MODULUS;
}

static int outstanding(const CS104_Link self)
{
    /* Counts across wraparound. With acknowledged at MODULUS - 3 and sendSequence 2, five frames
       are outstanding. */
    return modulo(self->sendSequence - self->acknowledged);
}

static void setState(CS104_Link self, CS104_LinkState state)
{
    self->state = state;
    if (self->handlers.state != NULL)
        self->handlers.state(self->context, state);
}

/* Sets CLOSED without calling the state handler, and keeps the statistics. */
static void forgetConnection(CS104_Link self)
{
    self->state = CS104_LINK_CLOSED;
    self->sendSequence = 0;
    self->receiveSequence = 0;
    self->acknowledged = 0;
    self->receivedUnacked = 0;
    self->pendingU = NO_U_PENDING;
    self->uDeadline = 0;
    self->t2Deadline = 0;
    self->t3Deadline = 0;
    self->sentHead = 0;
}

static void sendU(CS104_Link self, CS104_UFunction function, uint64_t nowMs)
{
    uint8_t apdu[CS104_APCI_SIZE];

    CS104_APCI_writeU(apdu, function);
    self->statistics.uFramesSent++;
    /* Only acts start t1; a con is itself an answer and expects none. */
    if (function == CS104_U_STARTDT_ACT || function == CS104_U_STOPDT_ACT ||
        function == CS104_U_TESTFR_ACT) {
        self->pendingU = function;
        self->uDeadline = nowMs + (uint64_t)self->parameters.t1;
    }
    self->handlers.send(self->context, apdu, CS104_APCI_SIZE);
}

static void sendS(CS104_Link self)
{
    uint8_t apdu[CS104_APCI_SIZE];

    CS104_APCI_writeS(apdu, self->receiveSequence);
    self->statistics.sFramesSent++;
    /* An S-frame carries V(R), so it acknowledges everything received and nothing is left for t2. */
    self->receivedUnacked = 0;
    self->t2Deadline = 0;
    self->handlers.send(self->context, apdu, CS104_APCI_SIZE);
}

void CS104_Link_connected(CS104_Link self, uint64_t nowMs)
{
    /* A reconnect starts from zero sequence numbers, and t3 runs from the moment of connection. */
    forgetConnection(self);
    self->state = CS104_LINK_STARTING;
    self->t3Deadline = nowMs + (uint64_t)self->parameters.t3;
    sendU(self, CS104_U_STARTDT_ACT, nowMs);
}

void CS104_Link_disconnected(CS104_Link self)
{
    forgetConnection(self);
}

/* Takes N(R) as the acknowledgement of every I-frame before it. False when
 * it acknowledges a frame that was never sent. */
static bool takeAcknowledgement(CS104_Link self, int receiveSequence)
{
    /* With acknowledged 3 and sendSequence 7 (4 outstanding), N(R) 5 acknowledges 2 and moves
       sentHead on by 2. N(R) 8 would be 5, more than 4, and is refused. A repeated N(R)
       acknowledges 0 and is accepted. */
    int newlyAcknowledged = modulo(receiveSequence - self->acknowledged);

    if (newlyAcknowledged > outstanding(self))
        return false;
    self->acknowledged = receiveSequence;
    self->sentHead = (self->sentHead + newlyAcknowledged) % self->parameters.k;
    return true;
}

static CS104_CloseReason closeFor(CS104_Link self, CS104_CloseReason reason)
{
    if (reason == CS104_CLOSE_SEQUENCE)
        self->statistics.sequenceErrors++;
    else if (reason == CS104_CLOSE_T1)
        self->statistics.t1Expiries++;
    forgetConnection(self);
    return reason;
}

static CS104_CloseReason receiveI(CS104_Link self, const CS104_APCI *apci, uint64_t nowMs)
{
    /* Saved so that a refused ASDU leaves the receive side exactly as before. */
    const int unackedBefore = self->receivedUnacked;
    const uint64_t t2Before = self->t2Deadline;

    if (apci->sendSequence != self->receiveSequence ||
        !takeAcknowledgement(self, apci->receiveSequence)) {
        /* Counted before the close, so the frame that broke the sequence still shows in the
           statistics. */
        self->statistics.iFramesReceived++;
        return closeFor(self, CS104_CLOSE_SEQUENCE);
    }
    self->receiveSequence = modulo(self->receiveSequence + 1);
    self->receivedUnacked++;
    /* t2 runs from the oldest unacknowledged frame; later frames do not push it back. */
    if (self->t2Deadline == 0)
        self->t2Deadline = nowMs + (uint64_t)self->parameters.t2;
    if (!self->handlers.asdu(self->context, apci->asdu, apci->asduSize)) {
        /* Refused: as if it had not come. Its N(R), taken again when it
         * comes back, acknowledges nothing new. */
        self->receiveSequence = modulo(self->receiveSequence - 1);
        self->receivedUnacked = unackedBefore;
        self->t2Deadline = t2Before;
        return CS104_CLOSE_NONE;
    }
    self->statistics.iFramesReceived++;
    /* The handler may have sent an I-frame, which acknowledged everything.
     * While stopping, the station waits for the acknowledgement of all it
     * sent before it confirms: nothing is held back then. */
    if (self->receivedUnacked >= self->parameters.w ||
        (self->receivedUnacked > 0 && self->state == CS104_LINK_STOPPING))
        sendS(self);
    return CS104_CLOSE_NONE;
}

static void receiveU(CS104_Link self, CS104_UFunction function, uint64_t nowMs)
{
    self->statistics.uFramesReceived++;
    switch (function) {
    case CS104_U_TESTFR_ACT:
        sendU(self, CS104_U_TESTFR_CON, nowMs);
        return;
    case CS104_U_STARTDT_ACT:
        /* Data transfer is the controlling station's to start; a station
         * that asks for it is told it runs (or is being started). */
        sendU(self, CS104_U_STARTDT_CON, nowMs);
        return;
    case CS104_U_STOPDT_ACT:
        /* The station ends data transfer: confirmed after acknowledging
         * what it sent, as a controlled station would do it for us. */
        if (self->receivedUnacked > 0)
            sendS(self);
        sendU(self, CS104_U_STOPDT_CON, nowMs);
        /* A pending TESTFR act keeps its t1, because the link it tests is still open. */
        if (self->pendingU == CS104_U_STARTDT_ACT || self->pendingU == CS104_U_STOPDT_ACT) {
            self->pendingU = NO_U_PENDING;
            self->uDeadline = 0;
        }
        setState(self, CS104_LINK_STOPPED);
        return;
    default:
        break;
    }
    /* A con counts only as the answer to the act we sent. */
    if ((function == CS104_U_STARTDT_CON && self->pendingU != CS104_U_STARTDT_ACT) ||
        (function == CS104_U_STOPDT_CON && self->pendingU != CS104_U_STOPDT_ACT) ||
        (function == CS104_U_TESTFR_CON && self->pendingU != CS104_U_TESTFR_ACT))
        return;
    self->pendingU = NO_U_PENDING;
    self->uDeadline = 0;
    if (function == CS104_U_STARTDT_CON)
        setState(self, CS104_LINK_ACTIVE);
    else if (function == CS104_U_STOPDT_CON)
        setState(self, CS104_LINK_STOPPED);
}

CS104_CloseReason CS104_Link_receive(CS104_Link self, const uint8_t *apdu, int size, uint64_t nowMs)
{
    CS104_APCI apci;

    /* Frames that arrive after a close are ignored until connected is called again. */
    if (self->state == CS104_LINK_CLOSED)
        return CS104_CLOSE_NONE;
    if (!CS104_APCI_parse(&apci, apdu, size))
        return closeFor(self, CS104_CLOSE_PROTOCOL);
    /* Only a frame that parses restarts t3; a malformed one has already closed the link. */
    self->t3Deadline = nowMs + (uint64_t)self->parameters.t3;
    switch (apci.format) {
    case CS104_FORMAT_I:
        return receiveI(self, &apci, nowMs);
    case CS104_FORMAT_S:
        self->statistics.sFramesReceived++;
        if (!takeAcknowledgement(self, apci.receiveSequence))
            return closeFor(self, CS104_CLOSE_SEQUENCE);
        return CS104_CLOSE_NONE;
    case CS104_FORMAT_U:
        receiveU(self, apci.function, nowMs);
        return CS104_CLOSE_NONE;
    }
    return CS104_CLOSE_NONE;
}

static uint64_t t1OfOldestIFrame(const CS104_Link self)
{
    /* Zero means no I-frame awaits acknowledgement, so t1 has nothing to watch. */
    if (outstanding(self) == 0)
        return 0;
    return self->sentTimes[self->sentHead] + (uint64_t)self->parameters.t1;
}

static bool due(uint64_t deadline, uint64_t nowMs)
{
    return deadline != 0 && deadline <= nowMs;
}

CS104_CloseReason CS104_Link_tick(CS104_Link self, uint64_t nowMs)
{
    if (self->state == CS104_LINK_CLOSED)
        return CS104_CLOSE_NONE;
    /* t1 is checked first, so an expired link closes before any S-frame or test frame is sent on
       it. */
    if (due(t1OfOldestIFrame(self), nowMs) || due(self->uDeadline, nowMs))
        return closeFor(self, CS104_CLOSE_T1);
    if (due(self->t2Deadline, nowMs))
        sendS(self);
    if (due(self->t3Deadline, nowMs)) {
        /* t1 already watches the link while a U act is pending. */
        if (self->pendingU == NO_U_PENDING)
            sendU(self, CS104_U_TESTFR_ACT, nowMs);
        /* Cleared rather than moved on: the next received frame arms t3 again. */
        self->t3Deadline = 0;
    }
    return CS104_CLOSE_NONE;
}

static uint64_t earlier(uint64_t a, uint64_t b)
{
    /* Zero stands for no deadline, so it loses to any set value. */
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    return a < b ? a : b;
}

uint64_t CS104_Link_getNextDeadline(CS104_Link self)
{
    uint64_t next = earlier(t1OfOldestIFrame(self), self->uDeadline);

    /* Zero means nothing is due and the owner need not tick. */
    return earlier(next, earlier(self->t2Deadline, self->t3Deadline));
}

bool CS104_Link_canSend(CS104_Link self)
{
    return self->state == CS104_LINK_ACTIVE && outstanding(self) < self->parameters.k;
}

bool CS104_Link_sendASDU(CS104_Link self, const uint8_t *asdu, int size, uint64_t nowMs)
{
    uint8_t apdu[CS104_MAX_APDU_SIZE];
    int apduSize;

    if (!CS104_Link_canSend(self))
        return false;
    /* A result of zero means no APDU was built. Returning before the bookkeeping leaves the
       sequence numbers untouched. */
    apduSize = CS104_APCI_writeI(apdu, self->sendSequence, self->receiveSequence, asdu, size);
    if (apduSize == 0)
        return false;
    /* The new time goes into the slot after the last outstanding one. With sentHead 10, 3
       outstanding and k 12, that is slot 1. */
    self->sentTimes[(self->sentHead + outstanding(self)) % self->parameters.k] = nowMs;
    self->sendSequence = modulo(self->sendSequence + 1);
    /* The I-frame carries N(R) = V(R), so it acknowledges all received frames just as an S-frame
       would. */
    self->receivedUnacked = 0;
    self->t2Deadline = 0;
    self->statistics.iFramesSent++;
    self->handlers.send(self->context, apdu, apduSize);
    return true;
}

bool CS104_Link_stop(CS104_Link self, uint64_t nowMs)
{
    if (self->state != CS104_LINK_ACTIVE)
        return false;
    /* Received frames are acknowledged before the STOPDT act, so the peer is not left waiting for
       them. */
    if (self->receivedUnacked > 0)
        sendS(self);
    /* Set directly, without the state handler; the handler hears of the change only when the
       STOPDT con or act arrives. */
    self->state = CS104_LINK_STOPPING;
    sendU(self, CS104_U_STOPDT_ACT, nowMs);
    return true;
}

bool CS104_Link_start(CS104_Link self, uint64_t nowMs)
{
    if (self->state != CS104_LINK_STOPPED)
        return false;
    self->state = CS104_LINK_STARTING;
    sendU(self, CS104_U_STARTDT_ACT, nowMs);
    return true;
}

void CS104_Link_acknowledge(CS104_Link self)
{
    /* Sends only when there is something to acknowledge, so repeated calls put no extra S-frames
       on the line. */
    if (self->state != CS104_LINK_CLOSED && self->receivedUnacked > 0)
        sendS(self);
}

CS104_LinkState CS104_Link_getState(CS104_Link self)
{
    return self->state;
}

int CS104_Link_getSendSequence(CS104_Link self)
{
    return self->sendSequence;
}

int CS104_Link_getReceiveSequence(CS104_Link self)
{
    return self->receiveSequence;
}

int CS104_Link_getUnacknowledged(CS104_Link self)
{
    return outstanding(self);
}

void CS104_Link_getStatistics(CS104_Link self, CS104_LinkStatistics *statistics)
{
    *statistics = self->statistics;
}

const char *CS104_CloseReason_getName(CS104_CloseReason reason)
{
    switch (reason) {
    case CS104_CLOSE_NONE:
        return "none";
    case CS104_CLOSE_T1:
        return "t1";
    case CS104_CLOSE_SEQUENCE:
        return "sequence";
    case CS104_CLOSE_PROTOCOL:
        return "protocol";
    }
    return "unknown";
}

const char *CS104_LinkState_getName(CS104_LinkState state)
{
    switch (state) {
    case CS104_LINK_CLOSED:
        return "closed";
    case CS104_LINK_STARTING:
        return "starting";
    case CS104_LINK_ACTIVE:
        return "active";
    case CS104_LINK_STOPPING:
        return "stopping";
    case CS104_LINK_STOPPED:
        return "stopped";
    }
    return "unknown";
}
