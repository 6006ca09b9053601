/*
 * uloop-timeout.c - uloop timeouts: a list sorted by absolute expiry on
 * CLOCK_MONOTONIC. Timers run only from uloop_run*(), never before expiry.
 */
#include <libubox/uloop.h>

#include <limits.h>
#include <time.h>

#include "uloop-internal.h"

/* Holds the pending timeouts in ascending expiry order, so the head is always the next one to
   fire. */
static struct list_head timeouts = LIST_HEAD_INIT(timeouts);

static void uloop_gettime(struct timeval *tv)
{
    struct timespec ts;

    /* CLOCK_MONOTONIC is not moved by changes to the wall clock, so stored expiries stay
       meaningful across time adjustments. */
    clock_gettime(CLOCK_MONOTONIC, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
}

/* t1 - t2 in microseconds */
static int64_t tv_diff_us(const struct timeval *t1, const struct timeval *t2)
{
    /* Worked example: t1 = 5 s 100 us and t2 = 4 s 900000 us give 1000000 + (100 - 900000) =
       100100 us. Signed 64-bit arithmetic keeps negative results. */
    return ((int64_t)t1->tv_sec - (int64_t)t2->tv_sec) * 1000000 +
           ((int64_t)t1->tv_usec - (int64_t)t2->tv_usec);
}

int uloop_timeout_add(struct uloop_timeout *timeout)
{
    struct uloop_timeout *tmp;
    struct list_head *h = &timeouts;

    if (timeout->pending)
        return -1;

    /* sorted by expiry; equal expiries keep their insertion order */
    list_for_each_entry(tmp, &timeouts, list)
    {
        /* Stops at the first entry that expires strictly later, and list_add_tail inserts before
           it, so a timeout goes after every one with an equal expiry. If none is later, h stays at
           the list head and the timeout is appended at the end. */
        if (tv_diff_us(&tmp->time, &timeout->time) > 0) {
            h = &tmp->list;
            break;
        }
    }

    list_add_tail(&timeout->list, h);
    timeout->pending = true;

    return 0;
}

int uloop_timeout_set(struct uloop_timeout *timeout, int msecs)
{
    struct timeval *time = &timeout->time;
    int64_t usec;

    /* Cancelling first lets a pending timer be re-armed; otherwise uloop_timeout_add would refuse
       it with -1. */
    if (timeout->pending)
        uloop_timeout_cancel(timeout);

    uloop_gettime(time);

    /* Adds the whole seconds and the millisecond remainder separately, then carries or borrows.
       Example: tv_usec 700000 with msecs 1500 gives tv_sec + 1 and usec 1200000, and the carry
       yields tv_sec + 2 and tv_usec 200000. A negative msecs gives a negative remainder, which the
       borrow branch handles. */
    usec = (int64_t)time->tv_usec + (int64_t)(msecs % 1000) * 1000;
    time->tv_sec += msecs / 1000;
    if (usec >= 1000000) {
        time->tv_sec++;
        usec -= 1000000;
    } else if (usec < 0) {
        time->tv_sec--;
        usec += 1000000;
    }
    time->tv_usec = (suseconds_t)usec;

    return uloop_timeout_add(timeout);
}

int uloop_timeout_cancel(struct uloop_timeout *timeout)
{
    if (!timeout->pending)
        return -1;

    list_del(&timeout->list);
    timeout->pending = false;

    return 0;
}

int64_t uloop_timeout_remaining64(struct uloop_timeout *timeout)
{
    struct timeval now;

    if (!timeout->pending)
        return -1;

    uloop_gettime(&now);

    /* The result is in milliseconds, truncated toward zero. It turns negative once the expiry has
       passed. */
    return tv_diff_us(&timeout->time, &now) / 1000;
}

int uloop_timeout_remaining(struct uloop_timeout *timeout)
{
    int64_t td = uloop_timeout_remaining64(timeout);

    if (td > INT_MAX)
        return INT_MAX;
    if (td < INT_MIN)
        return INT_MIN;
    return (int)td;
}

int uloop_get_next_timeout(void)
{
    struct uloop_timeout *timeout;
    struct timeval tv;
    int64_t diff;

    if (list_empty(&timeouts))
        return -1;

    uloop_gettime(&tv);

    timeout = list_first_entry(&timeouts, struct uloop_timeout, list);
    diff = tv_diff_us(&timeout->time, &tv);
    /* An already due timer makes the backend poll without blocking. */
    if (diff <= 0)
        return 0;

    /* round up: waking early would only spin until the expiry */
    diff = (diff + 999) / 1000;
    return diff > INT_MAX ? INT_MAX : (int)diff;
}

void uloop_process_timeouts(void)
{
    struct uloop_timeout *t;
    struct timeval tv;

    if (list_empty(&timeouts))
        return;

    uloop_gettime(&tv);
    /* The time is read once for the whole pass, so a timer armed by a callback expires after tv
       and waits for the next pass. */
    while (!list_empty(&timeouts)) {
        t = list_first_entry(&timeouts, struct uloop_timeout, list);

        if (tv_diff_us(&t->time, &tv) > 0)
            break;

        /* The timeout is unlinked before its callback runs, so the callback may re-arm the same
           timeout. */
        uloop_timeout_cancel(t);
        if (t->cb)
            t->cb(t);
    }
}

void uloop_clear_timeouts(void)
{
    struct uloop_timeout *t, *tmp;

    /* The _safe iterator is required because each cancel unlinks the current entry. */
    list_for_each_entry_safe(t, tmp, &timeouts, list) uloop_timeout_cancel(t);
}
