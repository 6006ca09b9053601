/*
 * uloop.c - the event loop: timeouts, child processes, signals and the
 * dispatch of fd events collected by the backend (uloop-epoll.c).
 *
 * Signal handlers only record the signal and write its number into a
 * self-pipe, which wakes the backend wait; everything else runs from the loop.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <libubox/uloop.h>
#include <libubox/utils.h>

#include "uloop-internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Sets the size of one epoll_wait batch, and therefore of cur_fds. */
#define ULOOP_MAX_EVENTS 10

/* Holds one fetched event. fd becomes NULL when its owner is deleted before dispatch, and the slot
   is then skipped. */
struct uloop_fd_event {
    struct uloop_fd *fd;
    unsigned int events;
};

/* One entry per fd callback running (nested loops may stack them). */
struct uloop_fd_stack {
    struct uloop_fd_stack *next;
    struct uloop_fd *fd;
    /* Collects events that arrive for this fd while its callback runs, so uloop_run_events can
       replay them after it returns. */
    unsigned int events;
};

/* Top of the stack of running fd callbacks. Each entry lives in a uloop_run_events stack frame and
   is popped before that frame returns. */
static struct uloop_fd_stack *fd_stack = NULL;

static struct list_head processes = LIST_HEAD_INIT(processes);
static struct list_head signals = LIST_HEAD_INIT(signals);

static int poll_fd = -1;
bool uloop_cancelled = false;
bool uloop_handle_sigchld = true;
uloop_fd_handler uloop_fd_set_cb = NULL;
/* Holds the signal number that cancelled the loop; uloop_run_timeout returns it. */
static int uloop_status = 0;
/* Written from a signal handler, hence volatile sig_atomic_t. The loop reaps children only while
   it is set. */
static volatile sig_atomic_t do_sigchld = 0;

static struct uloop_fd_event cur_fds[ULOOP_MAX_EVENTS];
/* cur_fd indexes the next undelivered slot of cur_fds, and cur_nfds counts the slots left in the
   batch. */
static int cur_fd, cur_nfds;
static int uloop_run_depth = 0;

/* The write end of the self-pipe used by signal handlers, or -1 when the pipe is not set up. */
static int waker_pipe = -1;
static struct uloop_fd waker_fd;

static int uloop_fd_delete_internal(struct uloop_fd *sock);

#include "uloop-epoll.c"

/* Signal numbers start at 1, so signo maps to bit signo - 1; numbers outside 1..64 are ignored.
   Example: SIGINT (2) sets bit 1. */
static void set_signo(uint64_t *signums, int signo)
{
    if (signo >= 1 && signo <= 64)
        *signums |= (1ULL << (signo - 1));
}

static bool get_signo(uint64_t signums, int signo)
{
    return (signo >= 1 && signo <= 64) && (signums & (1ULL << (signo - 1)));
}

static void signal_consume(struct uloop_fd *fd, unsigned int events)
{
    struct uloop_signal *usig, *usig_next;
    uint64_t signums = 0;
    uint8_t buf[32];
    ssize_t nsigs;

    (void)events;
    /* Drains the nonblocking pipe until read returns 0 or fails with anything but EINTR, as EAGAIN
       does once the pipe is empty. Repeats of one signal therefore lead to a single callback per
       registered entry. */
    do {
        nsigs = read(fd->fd, buf, sizeof(buf));
        for (ssize_t i = 0; i < nsigs; i++)
            set_signo(&signums, buf[i]);
    } while (nsigs > 0 || (nsigs < 0 && errno == EINTR));

    /* Safe iteration lets a callback delete its own uloop_signal. */
    list_for_each_entry_safe(usig, usig_next, &signals, list)
    {
        if (get_signo(signums, usig->signo))
            usig->cb(usig);
    }
}

static int waker_init(void)
{
    int fds[2];

    if (waker_pipe >= 0)
        return 0;

    /* Nonblocking, so a full pipe cannot block a signal handler and the drain loop ends.
       Close-on-exec keeps both ends out of exec'd programs. */
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) < 0)
        return -1;

    waker_pipe = fds[1];

    waker_fd.fd = fds[0];
    waker_fd.cb = signal_consume;
    /* On failure both ends are closed and the state is reset, so a later uloop_init starts over. */
    if (uloop_fd_add(&waker_fd, ULOOP_READ) < 0) {
        close(fds[0]);
        close(fds[1]);
        waker_pipe = -1;
        waker_fd.fd = -1;
        return -1;
    }

    return 0;
}

/* Async-signal-safe: only write(2), errno preserved. */
static void uloop_signal_wake(int signo)
{
    /* Only one byte per signal is written; set_signo keeps values 1..64. */
    uint8_t sigbyte = (uint8_t)signo;
    int saved_errno = errno;

    /* SIGCHLD only raises a flag here; the children are reaped later by uloop_handle_processes
       from the loop. */
    if (signo == SIGCHLD)
        do_sigchld = 1;

    /* Retries only on EINTR. Any other failure, such as EAGAIN from a full pipe, gives up on this
       byte. */
    while (waker_pipe >= 0 && write(waker_pipe, &sigbyte, 1) < 0 && errno == EINTR)
        ;
    errno = saved_errno;
}

static void uloop_handle_sigint(int signo)
{
    /* Records which signal stopped the loop, for uloop_run_timeout to return. */
    uloop_status = signo;
    uloop_cancelled = true;
    uloop_signal_wake(signo);
}

static void uloop_sigchld(int signo)
{
    uloop_signal_wake(signo);
}

static void uloop_install_handler(int signum, void (*handler)(int), struct sigaction *old, bool add)
{
    struct sigaction s;
    struct sigaction *act = NULL;

    sigaction(signum, NULL, &s);

    if (add) {
        /* leave custom handlers alone */
        if (s.sa_handler == SIG_DFL) {
            /* The previous action goes into the caller's static storage, so the removal path can
               restore it. */
            memcpy(old, &s, sizeof(struct sigaction));
            s.sa_handler = handler;
            s.sa_flags = 0;
            sigemptyset(&s.sa_mask);
            act = &s;
        }
    } else if (s.sa_handler == handler) {
        /* restore only if nobody changed our handler meanwhile */
        act = old;
    }

    if (act != NULL)
        sigaction(signum, act, NULL);
}

/* changed records whether this code switched the signal to SIG_IGN, so teardown resets it to
   SIG_DFL only in that case. */
static void uloop_ignore_signal(int signum, bool ignore, bool *changed)
{
    struct sigaction s;
    bool update = false;

    sigaction(signum, NULL, &s);

    if (ignore) {
        if (s.sa_handler == SIG_DFL) {
            s.sa_handler = SIG_IGN;
            update = true;
            *changed = true;
        }
    } else if (*changed) {
        /* undo only what uloop_init did */
        if (s.sa_handler == SIG_IGN) {
            s.sa_handler = SIG_DFL;
            update = true;
        }
        *changed = false;
    }

    if (update) {
        s.sa_flags = 0;
        sigemptyset(&s.sa_mask);
        sigaction(signum, &s, NULL);
    }
}

static void uloop_setup_signals(bool add)
{
    /* Static, so the saved actions live from uloop_init until uloop_done. */
    static struct sigaction old_sigint, old_sigchld, old_sigterm;
    static bool sigpipe_ignored;

    uloop_install_handler(SIGINT, uloop_handle_sigint, &old_sigint, add);
    uloop_install_handler(SIGTERM, uloop_handle_sigint, &old_sigterm, add);

    /* uloop_handle_sigchld is read both when handlers are installed and when they are removed. */
    if (uloop_handle_sigchld)
        uloop_install_handler(SIGCHLD, uloop_sigchld, &old_sigchld, add);

    uloop_ignore_signal(SIGPIPE, add, &sigpipe_ignored);
}

int uloop_init(void)
{
    if (uloop_init_pollfd() < 0)
        return -1;

    /* uloop_done closes the epoll fd just created, so a failed init leaves it closed. */
    if (waker_init() < 0) {
        uloop_done();
        return -1;
    }

    uloop_setup_signals(true);

    return 0;
}

/* Returns true when fd's callback is already running further up the stack and the event was merged
   into that entry for replay. Negative events mark the entry deleted, which ends its replay loop. */
static bool uloop_fd_stack_event(struct uloop_fd *fd, int events)
{
    struct uloop_fd_stack *cur;

    /*
     * Do not buffer events for level-triggered fds, they will keep firing.
     * Caller needs to take care of recursion issues.
     */
    if (!(fd->flags & ULOOP_EDGE_TRIGGER))
        return false;

    for (cur = fd_stack; cur; cur = cur->next) {
        if (cur->fd != fd)
            continue;

        if (events < 0)
            cur->fd = NULL;
        else
            cur->events |= (unsigned int)events | ULOOP_EVENT_BUFFERED;

        return true;
    }

    return false;
}

int uloop_fd_add(struct uloop_fd *sock, unsigned int flags)
{
    int ret;

    /* Asking for neither ULOOP_READ nor ULOOP_WRITE is treated as a delete. */
    if (!(flags & (ULOOP_READ | ULOOP_WRITE)))
        return uloop_fd_delete(sock);

    /* O_NONBLOCK is added only on first registration and only without ULOOP_BLOCKING, so a
       callback can read until EAGAIN without hanging. */
    if (!sock->registered && !(flags & ULOOP_BLOCKING)) {
        int fl = fcntl(sock->fd, F_GETFL, 0);

        if (fl >= 0)
            fcntl(sock->fd, F_SETFL, fl | O_NONBLOCK);
    }

    /* register_poll chooses ADD or MOD from sock->registered, so registered is set only after it
       succeeds. */
    ret = register_poll(sock, flags);
    if (ret < 0)
        return ret;

    if (uloop_fd_set_cb)
        uloop_fd_set_cb(sock, flags);

    sock->flags = (uint8_t)flags;
    sock->registered = true;
    /* Re-registering clears eof and error left over from an earlier registration. */
    sock->eof = false;
    sock->error = false;

    return ret;
}

int uloop_fd_delete(struct uloop_fd *fd)
{
    int i;

    /* drop its not yet dispatched events from the current batch */
    for (i = 0; i < cur_nfds; i++) {
        /* Slots cur_fd to cur_fd + cur_nfds - 1 are the ones not yet dispatched. */
        if (cur_fds[cur_fd + i].fd != fd)
            continue;

        cur_fds[cur_fd + i].fd = NULL;
    }

    if (!fd->registered)
        return 0;

    if (uloop_fd_set_cb)
        uloop_fd_set_cb(fd, 0);

    fd->registered = false;
    /* Ends the replay loop of a callback for this fd that is still running. */
    uloop_fd_stack_event(fd, -1);
    return uloop_fd_delete_internal(fd);
}

static void uloop_run_events(int timeout)
{
    struct uloop_fd_event *cur;
    struct uloop_fd *fd;

    /* A new batch is fetched only after the previous one is used up; leftover events are
       dispatched first without waiting. */
    if (!cur_nfds) {
        cur_fd = 0;
        cur_nfds = uloop_fetch_events(timeout);
        if (cur_nfds < 0)
            cur_nfds = 0;
    }

    while (cur_nfds > 0) {
        struct uloop_fd_stack stack_cur;
        unsigned int events;

        cur = &cur_fds[cur_fd++];
        cur_nfds--;

        fd = cur->fd;
        events = cur->events;
        if (!fd)
            continue;

        if (!fd->cb)
            continue;

        /* Inside a nested loop run from this fd's own callback, the event is merged into the
           running entry rather than calling the callback re-entrantly. */
        if (uloop_fd_stack_event(fd, (int)cur->events))
            continue;

        stack_cur.next = fd_stack;
        stack_cur.fd = fd;
        fd_stack = &stack_cur;
        /* Repeats while events were buffered during the call and the fd was not deleted. Example:
           a READ callback runs a nested loop in which WRITE arrives; stack_cur.events becomes
           WRITE|BUFFERED, the mask leaves WRITE, and the callback runs again with WRITE. */
        do {
            stack_cur.events = 0;
            fd->cb(fd, events);
            events = stack_cur.events & ULOOP_EVENT_MASK;
        } while (stack_cur.fd && events);
        fd_stack = stack_cur.next;

        /* Dispatches at most one callback per call, so timeouts, children and cancellation are
           checked between callbacks. */
        return;
    }
}

int uloop_process_add(struct uloop_process *p)
{
    struct uloop_process *tmp;
    struct list_head *h = &processes;

    if (p->pending)
        return -1;

    /* Kept sorted by pid, with equal pids after existing ones, so reaping can stop at the first
       larger pid. */
    list_for_each_entry(tmp, &processes, list)
    {
        if (tmp->pid > p->pid) {
            h = &tmp->list;
            break;
        }
    }

    list_add_tail(&p->list, h);
    p->pending = true;

    return 0;
}

int uloop_process_delete(struct uloop_process *p)
{
    if (!p->pending)
        return -1;

    list_del(&p->list);
    p->pending = false;

    return 0;
}

static void uloop_handle_processes(void)
{
    struct uloop_process *p, *tmp;
    pid_t pid;
    int ret;

    /* Cleared before reaping, so a SIGCHLD that arrives during the loop triggers another pass. */
    do_sigchld = 0;

    /* Reaps without blocking until waitpid reports no exited child (0) or no children at all
       (error). */
    while (1) {
        pid = waitpid(-1, &ret, WNOHANG);
        if (pid < 0 && errno == EINTR)
            continue;

        if (pid <= 0)
            return;

        list_for_each_entry_safe(p, tmp, &processes, list)
        {
            if (p->pid < pid)
                continue;

            if (p->pid > pid)
                break;

            /* Every entry with this pid gets the status, in insertion order. Each entry is
               unlinked before its callback, so the callback may reuse it. */
            uloop_process_delete(p);
            p->cb(p, ret);
        }
    }
}

static void uloop_clear_processes(void)
{
    struct uloop_process *p, *tmp;

    list_for_each_entry_safe(p, tmp, &processes, list) uloop_process_delete(p);
}

static void uloop_signal_cb(int signo)
{
    uloop_signal_wake(signo);
}

int uloop_signal_add(struct uloop_signal *s)
{
    struct list_head *h = &signals;
    struct uloop_signal *tmp;
    struct sigaction sa;

    if (s->pending)
        return -1;

    list_for_each_entry(tmp, &signals, list)
    {
        if (tmp->signo > s->signo) {
            h = &tmp->list;
            break;
        }
    }

    list_add_tail(&s->list, h);
    s->pending = true;

    /* Saves the previous action per entry; delete restores it unless it was uloop_signal_cb
       itself. */
    sigaction(s->signo, NULL, &s->orig);

    /* Installs the handler only if it is not already in place. When several entries share a
       signal, later ones save uloop_signal_cb as orig and so leave the action alone on delete. */
    if (s->orig.sa_handler != uloop_signal_cb) {
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = uloop_signal_cb;
        /* With SA_RESTART, system calls interrupted by this signal resume instead of failing with
           EINTR. */
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(s->signo, &sa, NULL);
    }

    return 0;
}

int uloop_signal_delete(struct uloop_signal *s)
{
    if (!s->pending)
        return -1;

    list_del(&s->list);
    s->pending = false;

    if (s->orig.sa_handler != uloop_signal_cb)
        sigaction(s->signo, &s->orig, NULL);

    return 0;
}

bool uloop_cancelling(void)
{
    /* True only while some uloop_run call is active. */
    return uloop_run_depth > 0 && uloop_cancelled;
}

int uloop_run_timeout(int timeout)
{
    int next_time = 0;

    /* The depth lets uloop_cancelling tell whether a loop is running. Each entry, nested ones
       included, resets uloop_cancelled. */
    uloop_run_depth++;

    uloop_status = 0;
    uloop_cancelled = false;
    do {
        uloop_process_timeouts();

        if (do_sigchld)
            uloop_handle_processes();

        if (uloop_cancelled)
            break;

        next_time = uloop_get_next_timeout();
        /* A finite timeout caps the wait and limits the loop to one pass. Example: timeout 100
           with the next timer due in 40 waits 40 and returns; with no timer pending it waits 100. */
        if (timeout >= 0 && (next_time < 0 || timeout < next_time))
            next_time = timeout;
        uloop_run_events(next_time);
    } while (!uloop_cancelled && timeout < 0);

    --uloop_run_depth;

    return uloop_status;
}

void uloop_done(void)
{
    uloop_setup_signals(false);

    if (waker_pipe >= 0) {
        /* Deleted while poll_fd is still open, so the epoll unregistration reaches a live
           instance. */
        uloop_fd_delete(&waker_fd);
        close(waker_pipe);
        close(waker_fd.fd);
        waker_pipe = -1;
        waker_fd.fd = -1;
    }

    if (poll_fd >= 0) {
        close(poll_fd);
        poll_fd = -1;
    }

    /* events of the closed poll fd must not be dispatched later */
    cur_nfds = 0;
    cur_fd = 0;

    /* Timeouts and process entries are only unlinked; none of their callbacks run. */
    uloop_clear_timeouts();
    uloop_clear_processes();
}
