#include <stddef.h>
#include <string.h>

#include <telvane/cs101_queue.h>
#include <telvane/lib_memory.h>

enum {
    DEFAULT_CAPACITY = 100,
    ENTRY_SIZE = 257,   /* length octet + payload area */
    PAYLOAD_ROOM = 256, /* octets an encoder may write into an entry */
    MAX_ASDU_SIZE = 255 /* the most the length octet can state */
};

/* The encoder frame writes only inside the entry's payload area but counts
 * every octet offered, so an oversized encoding is detected afterwards
 * instead of overrunning the entry. The other slots are BufferFrame's. */
static void entryFrame_setNextByte(Frame self, uint8_t byte)
{
    BufferFrame frame = (BufferFrame)self;

    if (frame->msgSize < PAYLOAD_ROOM)
        frame->buffer[frame->msgSize] = byte;
    frame->msgSize++;
}

static void entryFrame_appendBytes(Frame self, const uint8_t *bytes, int numberOfBytes)
{
    BufferFrame frame = (BufferFrame)self;
    int room = PAYLOAD_ROOM - frame->msgSize;
    int copy = numberOfBytes < room ? numberOfBytes : room;

    if (numberOfBytes <= 0)
        return;
    if (copy > 0)
        memcpy(frame->buffer + frame->msgSize, bytes, (size_t)copy);
    frame->msgSize += numberOfBytes;
}

static const struct sFrameVFT entryFrameVFT = {
    BufferFrame_destroy,      BufferFrame_resetFrame, entryFrame_setNextByte,
    entryFrame_appendBytes,   BufferFrame_getMsgSize, BufferFrame_getBuffer,
    BufferFrame_getSpaceLeft,
};

/* A frame that only counts: measures an encoding without writing it. */
static void countFrame_setNextByte(Frame self, uint8_t byte)
{
    (void)byte;
    ((BufferFrame)self)->msgSize++;
}

static void countFrame_appendBytes(Frame self, const uint8_t *bytes, int numberOfBytes)
{
    (void)bytes;
    if (numberOfBytes > 0)
        ((BufferFrame)self)->msgSize += numberOfBytes;
}

static const struct sFrameVFT countFrameVFT = {
    BufferFrame_destroy,      BufferFrame_resetFrame, countFrame_setNextByte,
    countFrame_appendBytes,   BufferFrame_getMsgSize, BufferFrame_getBuffer,
    BufferFrame_getSpaceLeft,
};

static int encodedSize(CS101_ASDU asdu)
{
    struct sBufferFrame counter;

    BufferFrame_initialize(&counter, NULL, 0);
    counter.vft = &countFrameVFT;
    CS101_ASDU_encode(asdu, (Frame)&counter);
    return counter.msgSize;
}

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
    BufferFrame_initialize(&self->encoderFrame, NULL, 0);
    if (capacity == -1)
        capacity = DEFAULT_CAPACITY;
    /* a queue that cannot hold an entry gets no store and size 0 */
    self->entryStore = NULL;
    if (capacity >= 1)
        self->entryStore = (uint8_t *)Memory_calloc((size_t)capacity, ENTRY_SIZE);
    self->size = self->entryStore != NULL ? capacity : 0;
    self->lockSemaphore = Semaphore_create(1);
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

/* Encodes into the entry at index; false (entry content undefined, nothing
 * outside it written) when the encoding exceeds MAX_ASDU_SIZE. */
static bool encodeInto(CS101_Queue self, int index, CS101_ASDU asdu)
{
    uint8_t *slot = entry(self, index);

    BufferFrame_initialize(&self->encoderFrame, slot + 1, 0);
    self->encoderFrame.vft = &entryFrameVFT;
    CS101_ASDU_encode(asdu, (Frame)&self->encoderFrame);
    if (self->encoderFrame.msgSize > MAX_ASDU_SIZE)
        return false;
    slot[0] = (uint8_t)self->encoderFrame.msgSize;
    return true;
}

static void enqueueLocked(CS101_Queue self, CS101_ASDU asdu)
{
    int oldFirst = self->firstIndex, oldLast = self->lastIndex, oldCount = self->entryCount;
    int index;

    /* on a full queue the new entry replaces the oldest: measure first so
     * that an oversized ASDU does not destroy it */
    if (self->entryCount == self->size && encodedSize(asdu) > MAX_ASDU_SIZE)
        return;
    if (self->entryCount == 0) {
        self->firstIndex = 0;
        index = 0;
    } else {
        index = self->lastIndex + 1;
    }
    if (index == self->size)
        index = 0;
    self->lastIndex = index;
    if (self->entryCount == self->size)
        self->firstIndex = index + 1 == self->size ? 0 : index + 1;
    else
        self->entryCount++;
    if (!encodeInto(self, index, asdu)) {
        self->firstIndex = oldFirst;
        self->lastIndex = oldLast;
        self->entryCount = oldCount;
    }
}

void CS101_Queue_enqueue(CS101_Queue self, CS101_ASDU asdu)
{
    if (self->size < 1 || self->lockSemaphore == NULL)
        return;
    CS101_Queue_lock(self);
    enqueueLocked(self, asdu);
    CS101_Queue_unlock(self);
}

Frame CS101_Queue_dequeue(CS101_Queue self, Frame frame)
{
    uint8_t *slot;

    if (self->entryCount == 0 || frame == NULL)
        return NULL;
    slot = entry(self, self->firstIndex);
    Frame_appendBytes(frame, slot + 1, slot[0]);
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
