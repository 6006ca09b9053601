#include <stddef.h>

#include <telvane/cs101_queue.h>
#include <telvane/lib_memory.h>

enum {
    DEFAULT_CAPACITY = 100,
    ENTRY_SIZE = 257,   /* length octet + 256-octet payload area */
    MAX_ASDU_SIZE = 255 /* the most the length octet can state */
};

/* A frame kind of the queue's own that only counts what an encoder offers:
 * it measures an encoding before anything is written into an entry. It
 * answers like a BufferFrame with initial size 0, so that an encoder behaves
 * the same towards it as towards the entry's frame. The encoder must give the
 * same octets for the same ASDU on both calls. */
typedef struct {
    FrameVFT vft;
    int msgSize;
} CountFrame;

static void countFrame_destroy(Frame self)
{
    (void)self;
}

static void countFrame_resetFrame(Frame self)
{
    ((CountFrame *)self)->msgSize = 0;
}

static void countFrame_setNextByte(Frame self, uint8_t byte)
{
    (void)byte;
    ((CountFrame *)self)->msgSize++;
}

static void countFrame_appendBytes(Frame self, const uint8_t *bytes, int numberOfBytes)
{
    (void)bytes;
    if (numberOfBytes > 0)
        ((CountFrame *)self)->msgSize += numberOfBytes;
}

static int countFrame_getMsgSize(Frame self)
{
    return ((CountFrame *)self)->msgSize;
}

static uint8_t *countFrame_getBuffer(Frame self)
{
    (void)self;
    return NULL;
}

static int countFrame_getSpaceLeft(Frame self)
{
    return -((CountFrame *)self)->msgSize;
}

static const struct sFrameVFT countFrameVFT = {
    countFrame_destroy,    countFrame_resetFrame, countFrame_setNextByte,  countFrame_appendBytes,
    countFrame_getMsgSize, countFrame_getBuffer,  countFrame_getSpaceLeft,
};

static int encodedSize(CS101_ASDU asdu)
{
    CountFrame counter = {&countFrameVFT, 0};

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

/* Steps under the lock. An ASDU that would not fit an entry is refused
 * before anything changes, so no write leaves the entry's payload area and a
 * full queue keeps its oldest entry. */
static void enqueueLocked(CS101_Queue self, CS101_ASDU asdu)
{
    uint8_t *slot;
    int index;

    if (encodedSize(asdu) > MAX_ASDU_SIZE)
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
    /* the encoder frame is a plain BufferFrame over the entry's payload */
    slot = entry(self, index);
    self->encoderFrame.buffer = slot + 1;
    self->encoderFrame.msgSize = 0;
    self->encoderFrame.initialSize = 0;
    CS101_ASDU_encode(asdu, (Frame)&self->encoderFrame);
    slot[0] = (uint8_t)self->encoderFrame.msgSize;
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
