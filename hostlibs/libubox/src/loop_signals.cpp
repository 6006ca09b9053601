// Signals and child processes for uloop.
//
// Handlers do the least they can: note what happened and write the signal
// number into the loop's self-pipe, which wakes epoll_wait. The work (user
// signal callbacks, reaping children) happens later in the loop itself.
#include "loop_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <sys/wait.h>
#include <unistd.h>

namespace ubox::loop
{
namespace
{

// Does nothing while the write end is -1, that is before open_wake_pipe() or after
// close_wake_pipe().
void poke(int signo)
{
    int fd = the_loop().wake_write;
    if (fd < 0)
        return;
    auto byte = static_cast<unsigned char>(signo);
    ssize_t ignored = write(fd, &byte, 1); // a full pipe already wakes the loop
    (void)ignored;
}

// SIGINT / SIGTERM: end the running loop, reporting the signal.
void on_stop_signal(int signo)
{
    // Saves and restores errno so the interrupted code never sees a value set by write() inside
    // the handler.
    int saved = errno;
    // end_signal becomes run()'s return value, and uloop_cancelled makes the loop stop at its next
    // check.
    the_loop().end_signal = signo;
    uloop_cancelled = true;
    poke(signo);
    errno = saved;
}

void on_child_signal(int signo)
{
    int saved = errno;
    // Only a flag; reap_children() does the waitpid work later, from the loop.
    the_loop().child_exited = 1;
    poke(signo);
    errno = saved;
}

void on_watched_signal(int signo)
{
    int saved = errno;
    poke(signo);
    errno = saved;
}

// What uloop_init() changed, so that uloop_done() can put it back.
struct Takeover {
    int signo;
    void (*ours)(int);
    int flags;
    bool changed;
    struct sigaction before;
};

// SA_NOCLDSTOP keeps stopped children from raising SIGCHLD; SIGPIPE is ignored so writes to a
// closed pipe fail with EPIPE instead of ending the process.
Takeover takeovers[] = {
    {SIGINT, on_stop_signal, 0, false, {}},
    {SIGTERM, on_stop_signal, 0, false, {}},
    {SIGCHLD, on_child_signal, SA_NOCLDSTOP | SA_RESTART, false, {}},
    {SIGPIPE, SIG_IGN, 0, false, {}},
};

bool at_default(const struct sigaction &sa)
{
    // A signal already ignored, or with any handler of its own, counts as not at default and is
    // left alone.
    return !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_DFL;
}

void run_signal_watches(Loop &l, int signo)
{
    list_head *node = l.signals.next;
    while (node != &l.signals) {
        // The next node is taken before the callback, so a callback that deletes its own watch,
        // which leaves its node pointing at itself, does not break the walk.
        list_head *after = node->next;
        uloop_signal *s = container_of(node, uloop_signal, list);
        if (s->signo == signo && s->cb)
            s->cb(s);
        node = after;
    }
}

// The self-pipe's read side: every byte is a signal number.
void wake_cb(uloop_fd *u, unsigned int)
{
    Loop &l = the_loop();
    unsigned char got[32];
    ssize_t n;
    // The pipe is non-blocking, so the loop ends once read fails on a drained pipe; each byte runs
    // every matching watch, so two queued SIGUSR1 bytes run its callbacks twice.
    while ((n = read(u->fd, got, sizeof(got))) > 0)
        for (ssize_t i = 0; i < n; i++)
            run_signal_watches(l, got[i]);
}

uloop_process *process_with(Loop &l, pid_t pid)
{
    for (list_head *node = l.children.next; node != &l.children; node = node->next) {
        uloop_process *p = container_of(node, uloop_process, list);
        if (p->pid == pid)
            return p;
    }
    return nullptr;
}

} // namespace

bool open_wake_pipe(Loop &l)
{
    int fds[2];
    // O_NONBLOCK keeps both the handler's write and wake_cb's read from blocking.
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) < 0)
        return false;
    l.wake_read = fds[0];
    l.wake_write = fds[1];
    // A fresh uloop_fd, so leftover registered or flags state cannot turn uloop_fd_add into an
    // EPOLL_CTL_MOD.
    l.wake_watch = uloop_fd{};
    l.wake_watch.fd = l.wake_read;
    l.wake_watch.cb = wake_cb;
    // uloop_fd_add fails without an epoll fd, so open_poller() has to run first, as uloop_init()
    // does.
    return uloop_fd_add(&l.wake_watch, ULOOP_READ) == 0;
}

void close_wake_pipe(Loop &l)
{
    uloop_fd_delete(&l.wake_watch);
    for (int *fd : {&l.wake_write, &l.wake_read}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void take_over_signals()
{
    for (Takeover &t : takeovers) {
        t.changed = false;
        // With uloop_handle_sigchld false, SIGCHLD is untouched, child_exited is never set and the
        // loop reaps no children.
        if (t.signo == SIGCHLD && !uloop_handle_sigchld)
            continue;
        struct sigaction now {
        };
        if (sigaction(t.signo, nullptr, &now) < 0 || !at_default(now))
            continue;
        struct sigaction sa {
        };
        sa.sa_handler = t.ours;
        sa.sa_flags = t.flags;
        sigemptyset(&sa.sa_mask);
        // The previous action is kept in before, and changed marks it for give_back_signals().
        if (sigaction(t.signo, &sa, &t.before) == 0)
            t.changed = true;
    }
}

// Only where the disposition is still the one we set.
void give_back_signals()
{
    for (Takeover &t : takeovers) {
        if (!t.changed)
            continue;
        t.changed = false;
        struct sigaction now {
        };
        // If the disposition was changed again since, that newer choice is kept.
        if (sigaction(t.signo, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
            now.sa_handler == t.ours)
            sigaction(t.signo, &t.before, nullptr);
    }
}

// After a SIGCHLD: collects every exited child and tells its watcher.
void reap_children(Loop &l)
{
    if (!l.child_exited)
        return;
    // Cleared before reaping, so a SIGCHLD arriving meanwhile sets it again for the next
    // iteration; the WNOHANG loop collects every exited child, since several SIGCHLDs can merge
    // into one.
    l.child_exited = 0;
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            break;
        uloop_process *p = process_with(l, pid);
        // Children nobody watches are reaped and discarded.
        if (!p)
            continue;
        // Off the list before its callback, so the callback may add the process again.
        detach(&p->list);
        p->pending = false;
        if (p->cb)
            p->cb(p, status);
    }
}

void drop_all_children(Loop &l)
{
    // Drops every watcher without calling any callback.
    while (l.children.next != &l.children) {
        uloop_process *p = container_of(l.children.next, uloop_process, list);
        detach(&p->list);
        p->pending = false;
    }
}

void drop_all_signal_watches(Loop &l)
{
    // Each delete restores that signal's saved disposition and unlinks the head, so the loop ends.
    while (l.signals.next != &l.signals)
        uloop_signal_delete(container_of(l.signals.next, uloop_signal, list));
}

} // namespace ubox::loop

using namespace ubox;
using namespace ubox::loop;

extern "C" {

int uloop_process_add(struct uloop_process *p)
{
    return at_c_edge(-1, [&] {
        // Adding a pending process again fails and leaves the list as it is.
        if (p->pending)
            return -1;
        Loop &l = the_loop();
        // Inserting after the last node appends at the tail.
        insert_after(l.children.prev, &p->list);
        p->pending = true;
        return 0;
    });
}

int uloop_process_delete(struct uloop_process *p)
{
    return at_c_edge(-1, [&] {
        if (!p->pending)
            return -1;
        detach(&p->list);
        p->pending = false;
        return 0;
    });
}

int uloop_signal_add(struct uloop_signal *s)
{
    return at_c_edge(-1, [&] {
        if (s->pending)
            return -1;
        struct sigaction sa {
        };
        sa.sa_handler = on_watched_signal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        // The previous action goes to s->orig; on failure the watch stays unlinked and not
        // pending.
        if (sigaction(s->signo, &sa, &s->orig) < 0)
            return -1;
        Loop &l = the_loop();
        insert_after(l.signals.prev, &s->list);
        s->pending = true;
        return 0;
    });
}

int uloop_signal_delete(struct uloop_signal *s)
{
    return at_c_edge(-1, [&] {
        if (!s->pending)
            return -1;
        // Restores the disposition saved by uloop_signal_add(), whatever has been set since.
        sigaction(s->signo, &s->orig, nullptr);
        detach(&s->list);
        s->pending = false;
        return 0;
    });
}

} // extern "C"
