#include <stddef.h>
#include <string.h>

#include <telvane/cs101_queue.h>
#include <telvane/lib_memory.h>

#include "octet_copy.h"

enum {
    DEFAULT_CAPACITY = 100,
    ENTRY_SIZE = 257, /* length octet + 256-octet payload area */
    /* The most the length octet can state. It is also the most user data an
     * FT 1.2 frame carries (L <= 255, IEC 60870-5-1 clause 6.2.4.2), so every
     * ASDU of IEC 60870-5-101 fits; -104 ASDUs stop at 249 (IEC 60870-5-104
     * clause 5). */
    MAX_ASDU_SIZE = 255
};

/* The frame every ASDU is encoded into: a frame kind of the queue's own over
 * MAX_ASDU_SIZE octets of storage (an entry's payload area, or a spare
 * buffer). Its
 * operations never write outside that storage: an octet that does not fit is
 * not written and marks the encoding too long. Its size never exceeds the
 * storage either, so an encoder that patches an octet it wrote earlier
 * through getBuffer stays inside it. It answers like a BufferFrame with
 * initial size 0 otherwise. */
typedef struct {
    FrameVFT vft;
    uint8_t *buffer;
    int msgSize;
    bool tooLong;
} StagingFrame;

static void stagingFrame_destroy(Frame self)
{
    (void)self;
}

/* Starting over also forgets an earlier overflow: only the final encoding counts. */
static void stagingFrame_resetFrame(Frame self)
{
    StagingFrame *frame = (StagingFrame *)self;

    frame->msgSize = 0;
    frame->tooLong = false;
}

static void stagingFrame_setNextByte(Frame self, uint8_t byte)
{
    StagingFrame *frame = (StagingFrame *)self;

    if (frame->msgSize < MAX_ASDU_SIZE)
        frame->buffer[frame->msgSize++] = byte;
    else
        frame->tooLong = true;
}

static void stagingFrame_appendBytes(Frame self, const uint8_t *bytes, int numberOfBytes)
{
    StagingFrame *frame = (StagingFrame *)self;

    if (numberOfBytes <= 0)
        return;
    if (numberOfBytes > MAX_ASDU_SIZE - frame->msgSize) {
        frame->tooLong = true;
        return;
    }
    copyOctetsAscending(frame->buffer + frame->msgSize, bytes, numberOfBytes);
    frame->msgSize += numberOfBytes;
}

static int stagingFrame_getMsgSize(Frame self)
{
    return ((StagingFrame *)self)->msgSize;
}

static uint8_t *stagingFrame_getBuffer(Frame self)
{
    return ((StagingFrame *)self)->buffer;
}

static int stagingFrame_getSpaceLeft(Frame self)
{
    return MAX_ASDU_SIZE - ((StagingFrame *)self)->msgSize;
}

static const struct sFrameVFT stagingFrameVFT = {
    stagingFrame_destroy,      stagingFrame_resetFrame, stagingFrame_setNextByte,
    stagingFrame_appendBytes,  stagingFrame_getMsgSize, stagingFrame_getBuffer,
    stagingFrame_getSpaceLeft,
};

static uint8_t *entry(CS101_Queue self, int index)
{
    return self->entryStore + (size_t)index * ENTRY_SIZE;
}

void CS101_Queue_initialize(CS101_Queue self, int capacity)
{
    self->size = capacity;
    self->entryCount = 0;
    self->firstIndex = 0;
    self->lastIndex = 0;
    self->refusedCount = 0;
    self->overwrittenCount = 0;
    BufferFrame_initialize(&self->encoderFrame, NULL, 0);
    if (capacity == -1)
        capacity = DEFAULT_CAPACITY;
    /* a queue that cannot hold an entry gets no store and size 0 */
    self->entryStore = NULL;
    if (capacity >= 1)
        self->entryStore = (uint8_t *)Memory_calloc((size_t)capacity, ENTRY_SIZE);
    self->size = self->entryStore != NULL ? capacity : 0;
    self->lockSemaphore = Semaphore_create(1);
    /* without its lock the queue cannot take entries either: every queue
     * that holds nothing has size 0 and so reports both full and empty */
    if (self->lockSemaphore == NULL) {
        Memory_free(self->entryStore);
        self->entryStore = NULL;
        self->size = 0;
    }
}

void CS101_Queue_dispose(CS101_Queue self)
{
    Semaphore_destroy(self->lockSemaphore);
    self->lockSemaphore = NULL;
    Memory_free(self->entryStore);
    self->entryStore = NULL;
    self->size = 0;
    self->entryCount = 0;
}

void CS101_Queue_lock(CS101_Queue self)
{
    if (self->lockSemaphore != NULL)
        Semaphore_wait(self->lockSemaphore);
}

void CS101_Queue_unlock(CS101_Queue self)
{
    if (self->lockSemaphore != NULL)
        Semaphore_post(self->lockSemaphore);
}

/* Drops are counted atomically: a queue without a lock counts without one,
 * and the getters read while producers may be counting. */
static void countDrop(uint32_t *counter)
{
    __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
}

/* The entry the next ASDU goes to: entry 0 in an empty queue, else the one
 * after the newest, which in a full queue is the oldest. */
static int nextIndexLocked(CS101_Queue self)
{
    int index = self->entryCount == 0 ? 0 : self->lastIndex + 1;

    return index == self->size ? 0 : index;
}

/* Makes the encoded entry at index the newest, dropping the oldest from a
 * full queue. */
static void commitLocked(CS101_Queue self, int index, uint8_t length)
{
    if (self->entryCount == 0)
        self->firstIndex = 0;
    self->lastIndex = index;
    if (self->entryCount == self->size) {
        self->firstIndex = index + 1 == self->size ? 0 : index + 1;
        countDrop(&self->overwrittenCount);
    } else {
        self->entryCount++;
    }
    entry(self, index)[0] = length;
}

/* The ASDU is encoded once, under the lock. A free entry takes the encoding
 * straight into its payload area; the entry of the oldest ASDU in a full
 * queue is written only once the encoding is known to fit, from a spare
 * buffer. An encoding too long for an entry is thus refused while neither
 * the indices nor any queued entry has changed. */
void CS101_Queue_enqueue(CS101_Queue self, CS101_ASDU asdu)
{
    uint8_t spare[MAX_ASDU_SIZE];
    StagingFrame frame = {&stagingFrameVFT, spare, 0, false};
    uint8_t *payload;
    int index;
    bool full;

    if (self->size < 1 || self->lockSemaphore == NULL) {
        countDrop(&self->refusedCount);
        return;
    }
    CS101_Queue_lock(self);
    index = nextIndexLocked(self);
    payload = entry(self, index) + 1;
    full = self->entryCount == self->size;
    if (!full)
        frame.buffer = payload;
    CS101_ASDU_encode(asdu, (Frame)&frame);
    if (frame.tooLong) {
        countDrop(&self->refusedCount);
    } else {
        if (full)
            memcpy(payload, spare, (size_t)frame.msgSize);
        commitLocked(self, index, (uint8_t)frame.msgSize);
    }
    CS101_Queue_unlock(self);
}

/* A frame that refuses the append (a T104Frame without room for the entry)
 * keeps its size: the entry then stays queued, so it is not lost. */
Frame CS101_Queue_dequeue(CS101_Queue self, Frame frame)
{
    uint8_t *slot;
    int sizeBefore;

    if (self->entryCount == 0 || frame == NULL)
        return NULL;
    slot = entry(self, self->firstIndex);
    sizeBefore = Frame_getMsgSize(frame);
    Frame_appendBytes(frame, slot + 1, slot[0]);
    if (Frame_getMsgSize(frame) != sizeBefore + slot[0])
        return NULL;
    self->firstIndex = (self->firstIndex + 1) % self->size;
    self->entryCount--;
    return frame;
}

bool CS101_Queue_isFull(CS101_Queue self)
{
    return self->entryCount == self->size;
}

bool CS101_Queue_isEmpty(CS101_Queue self)
{
    return self->entryCount == 0;
}

void CS101_Queue_flush(CS101_Queue self)
{
    CS101_Queue_lock(self);
    self->entryCount = 0;
    self->firstIndex = 0;
    self->lastIndex = 0;
    CS101_Queue_unlock(self);
}

uint32_t CS101_Queue_getRefusedCount(CS101_Queue self)
{
    return __atomic_load_n(&self->refusedCount, __ATOMIC_RELAXED);
}

uint32_t CS101_Queue_getOverwrittenCount(CS101_Queue self)
{
    return __atomic_load_n(&self->overwrittenCount, __ATOMIC_RELAXED);
}
