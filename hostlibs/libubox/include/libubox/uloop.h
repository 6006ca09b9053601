/*
 * libubox/uloop.h - the event loop: file descriptors, timeouts, child
 * processes and signals, all dispatched from uloop_run(). On Linux it waits
 * in epoll.
 *
 * The watch structures belong to the caller, who embeds them in its own
 * objects (and gets those back with container_of in the callbacks). A
 * registered watch must stay at its address until it is removed.
 */
#ifndef UBOX_ULOOP_H_INCLUDED
#define UBOX_ULOOP_H_INCLUDED

#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#ifdef __linux__
#define USE_EPOLL
#endif
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
#define USE_KQUEUE
#endif

#include "list.h"

struct uloop_fd;
struct uloop_timeout;
struct uloop_process;
struct uloop_signal;

/* --- file descriptors --- */

/* What to watch (uloop_fd_add) and what happened (the callback's events). */
#define ULOOP_READ (1 << 0)
#define ULOOP_WRITE (1 << 1)
#define ULOOP_EVENT_MASK (ULOOP_READ | ULOOP_WRITE)
/* Report only changes; events arriving during the callback make it run again. */
#define ULOOP_EDGE_TRIGGER (1 << 2)
/* Leave O_NONBLOCK alone. */
#define ULOOP_BLOCKING (1 << 3)
/* Reserved for the loop's own use. */
#define ULOOP_EVENT_BUFFERED (1 << 4)
#ifdef USE_KQUEUE
#define ULOOP_EDGE_DEFER (1 << 5)
#endif
/* On an error or hang-up keep the fd registered (and still call back). */
#define ULOOP_ERROR_CB (1 << 6)

typedef void (*uloop_fd_handler)(struct uloop_fd *u, unsigned int events);

struct uloop_fd {
    uloop_fd_handler cb;
    int fd;
    bool eof;   /* the peer closed its end */
    bool error; /* error or hang-up seen; unregistered unless ULOOP_ERROR_CB */
    bool registered;
    uint8_t flags;
};

/*
 * Starts (or changes) watching u->fd; flags without READ or WRITE remove it.
 * Sets O_NONBLOCK on first registration unless ULOOP_BLOCKING. 0, or -1
 * (also before uloop_init()).
 */
int uloop_fd_add(struct uloop_fd *sock, unsigned int flags);
/* Stops watching; safe inside any callback. 0 if it was not registered. */
int uloop_fd_delete(struct uloop_fd *sock);

/* If set, told of every registration change (flags 0: removed). */
extern uloop_fd_handler uloop_fd_set_cb;

/* --- timeouts --- */

typedef void (*uloop_timeout_handler)(struct uloop_timeout *t);

struct uloop_timeout {
    struct list_head list;
    bool pending;
    uloop_timeout_handler cb;
    struct timeval time; /* expiry on CLOCK_MONOTONIC */
};

/* Arms t to fire msecs from now, re-arming it if it was pending. Returns 0. */
int uloop_timeout_set(struct uloop_timeout *timeout, int msecs);
/* Arms t for the expiry already in t->time; -1 if it is pending. */
int uloop_timeout_add(struct uloop_timeout *timeout);
/* 0, or -1 if it was not pending. */
int uloop_timeout_cancel(struct uloop_timeout *timeout);
/* Milliseconds left (negative when overdue); -1 when not pending. */
int64_t uloop_timeout_remaining64(struct uloop_timeout *timeout);
int uloop_timeout_remaining(struct uloop_timeout *timeout)
    __attribute__((deprecated("use uloop_timeout_remaining64")));
/* Milliseconds until the next timeout fires: 0 if one is due, -1 if none is armed. */
int uloop_get_next_timeout(void);

/* --- child processes --- */

typedef void (*uloop_process_handler)(struct uloop_process *c, int ret);

struct uloop_process {
    struct list_head list;
    bool pending;
    uloop_process_handler cb; /* ret: the wait status */
    pid_t pid;
};

/* Calls back once pid has exited. 0, or -1 if already watched. */
int uloop_process_add(struct uloop_process *p);
int uloop_process_delete(struct uloop_process *p);

/* Read by uloop_init(): reap children on SIGCHLD (default true). */
extern bool uloop_handle_sigchld;

/* --- signals --- */

typedef void (*uloop_signal_handler)(struct uloop_signal *s);

struct uloop_signal {
    struct list_head list;
    struct sigaction orig; /* the disposition to restore */
    bool pending;
    uloop_signal_handler cb;
    int signo;
};

/* Calls back from the loop after signo arrives. 0, or -1. */
int uloop_signal_add(struct uloop_signal *s);
int uloop_signal_delete(struct uloop_signal *s);

/* --- running --- */

/*
 * Set by uloop_end() and by SIGINT/SIGTERM (where uloop_init() took them
 * over); every uloop_run*() clears it when it starts.
 */
extern bool uloop_cancelled;

/* Ends the running loop (before uloop_run() it has no effect). */
static inline void uloop_end(void)
{
    uloop_cancelled = true;
}

/* True inside uloop_run*() once the loop has been ended. */
bool uloop_cancelling(void);

/*
 * Creates the poller and takes over SIGINT, SIGTERM, SIGCHLD (those still
 * at their default) and SIGPIPE (ignored). 0, or -1; again is harmless.
 */
int uloop_init(void);

/*
 * timeout < 0: runs until ended; otherwise one round waiting at most timeout
 * ms. Returns the number of the signal that ended it, else 0.
 */
int uloop_run_timeout(int timeout);

static inline int uloop_run(void)
{
    return uloop_run_timeout(-1);
}

/* Closes the poller, puts the signals back and disarms every watch. */
void uloop_done(void);

#endif /* UBOX_ULOOP_H_INCLUDED */
