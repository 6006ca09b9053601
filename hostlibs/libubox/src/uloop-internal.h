/*
 * uloop-internal.h - what uloop.c needs from the other uloop modules.
 */
#ifndef __ULOOP_INTERNAL_H
#define __ULOOP_INTERNAL_H

/* Runs every due timeout, in expiry order. */
void uloop_process_timeouts(void) __attribute__((visibility("hidden")));
/* Cancels all timeouts (uloop_done). */
void uloop_clear_timeouts(void) __attribute__((visibility("hidden")));

#endif
