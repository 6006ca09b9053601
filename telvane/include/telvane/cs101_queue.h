/* CS101_Queue: a bounded ring of encoded ASDUs in storage the caller
 * provides. Enqueue encodes at once into a 257-octet entry (length octet +
 * up to 255 octets); a full ring drops its oldest entry. */
#ifndef TELVANE_CS101_QUEUE_H
#define TELVANE_CS101_QUEUE_H

#include <stdbool.h>
#include <stdint.h>

#include "buffer_frame.h"
#include "cs101_asdu.h"
#include "frame.h"
#include "thread_linux.h"

#ifdef __cplusplus
extern "C" {
#endif

struct sCS101_Queue {
    int size;       /* capacity in entries */
    int entryCount; /* entries queued, 0 to size */
    int lastIndex;  /* newest entry */
    int firstIndex; /* oldest entry, the next dequeued */
    /* Kept for the record layout only: enqueue encodes through a frame of
     * its own that cannot write past an entry. */
    struct sBufferFrame encoderFrame;
    uint8_t *entryStore;       /* size entries of 257 octets */
    Semaphore lockSemaphore;   /* the queue lock (initial value 1) */
    uint32_t refusedCount;     /* ASDUs enqueue did not queue */
    uint32_t overwrittenCount; /* oldest entries lost to a full queue */
};

typedef struct sCS101_Queue *CS101_Queue;

/* capacity -1 selects 100. A capacity below 1, or a failed allocation of the
 * entry store or the lock, gives a queue that holds nothing: size 0, both
 * isFull and isEmpty true, enqueue refuses every ASDU (counted) and dequeue
 * returns null. isFull and isEmpty both true right after initialisation is
 * how a caller learns of it. */
void CS101_Queue_initialize(CS101_Queue self, int capacity);
void CS101_Queue_dispose(CS101_Queue self);

void CS101_Queue_lock(CS101_Queue self);
void CS101_Queue_unlock(CS101_Queue self);

/* Takes the lock itself: never call it while holding CS101_Queue_lock. The
 * ASDU is encoded once, under the lock, into a frame of the queue's own that
 * holds 255 octets and writes nothing beyond them: straight into a free
 * entry, or, in a full queue, into a spare buffer that is copied over the
 * oldest entry once the encoding fits. An ASDU that encodes to more than 255
 * octets, or any ASDU offered to a queue that holds nothing, is not queued:
 * the indices and every queued entry stay as they were and the refused count
 * grows by one. On a full queue the oldest entry is overwritten and the
 * overwritten count grows by one. */
void CS101_Queue_enqueue(CS101_Queue self, CS101_ASDU asdu);

/* Appends the oldest entry to frame and removes it; returns frame. Returns
 * null and removes nothing when the queue is empty, frame is null, or frame
 * did not take the whole entry (a T104Frame has room for 249 octets of ASDU;
 * dequeue such an entry into a larger frame, or flush). Takes no lock. */
Frame CS101_Queue_dequeue(CS101_Queue self, Frame frame);

/* Take no lock. A queue that holds nothing (capacity below 1, or no entry
 * store or lock) reports both full and empty. */
bool CS101_Queue_isFull(CS101_Queue self);
bool CS101_Queue_isEmpty(CS101_Queue self);

/* How many ASDUs enqueue refused, and how many queued entries a full queue
 * overwrote, since CS101_Queue_initialize. Neither flush nor dequeue resets
 * them; they wrap modulo 2^32, so compare two readings by their difference.
 * Safe to call from any thread without the queue lock. */
uint32_t CS101_Queue_getRefusedCount(CS101_Queue self);
uint32_t CS101_Queue_getOverwrittenCount(CS101_Queue self);

/* Empties the queue under the lock. */
void CS101_Queue_flush(CS101_Queue self);

#ifdef __cplusplus
}
#endif

#endif
