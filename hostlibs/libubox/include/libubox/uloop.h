/*
 * uloop.h - the event loop: file descriptors, timeouts, child processes and
 * signals, dispatched from uloop_run(). Linux backend: epoll.
 *
 * Handles (uloop_fd, uloop_timeout, ...) are owned by the caller and must
 * stay at the same address while they are registered.
 */
#ifndef _ULOOP_H__
#define _ULOOP_H__

#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
#define USE_KQUEUE
#endif

#ifdef __linux__
#define USE_EPOLL
#endif

#include "list.h"

struct uloop_fd;
struct uloop_timeout;
struct uloop_process;
struct uloop_signal;

typedef void (*uloop_fd_handler)(struct uloop_fd *u, unsigned int events);
typedef void (*uloop_timeout_handler)(struct uloop_timeout *t);
typedef void (*uloop_process_handler)(struct uloop_process *c, int ret);
typedef void (*uloop_signal_handler)(struct uloop_signal *s);

#define ULOOP_READ (1 << 0)
#define ULOOP_WRITE (1 << 1)
#define ULOOP_EDGE_TRIGGER (1 << 2)
#define ULOOP_BLOCKING (1 << 3)

#define ULOOP_EVENT_MASK (ULOOP_READ | ULOOP_WRITE)

/* internal flags */
#define ULOOP_EVENT_BUFFERED (1 << 4)
#ifdef USE_KQUEUE
#define ULOOP_EDGE_DEFER (1 << 5)
#endif

#define ULOOP_ERROR_CB (1 << 6)

struct uloop_fd {
    uloop_fd_handler cb;
    int fd;
    bool eof;
    bool error;
    bool registered;
    uint8_t flags;
};

struct uloop_timeout {
    struct list_head list;
    bool pending;

    uloop_timeout_handler cb;
    struct timeval time;
};

struct uloop_process {
    struct list_head list;
    bool pending;

    uloop_process_handler cb;
    pid_t pid;
};

struct uloop_signal {
    struct list_head list;
    struct sigaction orig;
    bool pending;

    uloop_signal_handler cb;
    int signo;
};

/* Set by uloop_end() or by SIGINT/SIGTERM; cleared when uloop_run*() starts. */
extern bool uloop_cancelled;
/* Reap children on SIGCHLD (read by uloop_init). Default: true. */
extern bool uloop_handle_sigchld;
/* Optional hook told about every fd registration change (flags 0: removed). */
extern uloop_fd_handler uloop_fd_set_cb;

/*
 * uloop_fd_add: watch fd for ULOOP_READ/ULOOP_WRITE. Without either flag it
 * acts as uloop_fd_delete(). Returns 0 or -1 (uloop_init must have run).
 */
int uloop_fd_add(struct uloop_fd *sock, unsigned int flags);
/* Safe from inside callbacks; returns 0 if sock was not registered. */
int uloop_fd_delete(struct uloop_fd *sock);

/* Milliseconds until the first timeout, 0 if one is overdue, -1 if there are none. */
int uloop_get_next_timeout(void);

/* Arm with the absolute expiry already in t->time; -1 if already pending. */
int uloop_timeout_add(struct uloop_timeout *timeout);
/* (Re-)arm to fire msecs from now. Returns 0. */
int uloop_timeout_set(struct uloop_timeout *timeout, int msecs);
/* Returns 0, or -1 if it was not pending. */
int uloop_timeout_cancel(struct uloop_timeout *timeout);
/* Milliseconds until expiry (negative if overdue), -1 if not pending. */
int uloop_timeout_remaining(struct uloop_timeout *timeout)
    __attribute__((deprecated("use uloop_timeout_remaining64")));
int64_t uloop_timeout_remaining64(struct uloop_timeout *timeout);

int uloop_process_add(struct uloop_process *p);
int uloop_process_delete(struct uloop_process *p);

int uloop_signal_add(struct uloop_signal *s);
int uloop_signal_delete(struct uloop_signal *s);

/* True only while inside uloop_run*() after the loop has been ended. */
bool uloop_cancelling(void);

static inline void uloop_end(void)
{
    uloop_cancelled = true;
}

/* Returns 0, or -1. Calling it again is harmless. */
int uloop_init(void);
/*
 * Runs the loop until it is ended (timeout < 0), or one iteration waiting at
 * most timeout ms. Returns the signal number that ended it, else 0.
 */
int uloop_run_timeout(int timeout);
static inline int uloop_run(void)
{
    return uloop_run_timeout(-1);
}
void uloop_done(void);

#endif /* _ULOOP_H__ */
