// uloop file descriptors on epoll.
//
// One epoll_wait fills a batch; each loop iteration hands out one event of it,
// and the next wait happens only when the batch is used up. Deleting an fd
// drops its events still waiting in the batch.
#include "loop_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ubox::loop
{
namespace
{

uint32_t epoll_mask(unsigned flags)
{
    uint32_t mask = 0;
    if (flags & ULOOP_READ)
        mask |= EPOLLIN | EPOLLRDHUP;
    if (flags & ULOOP_WRITE)
        mask |= EPOLLOUT;
    if (flags & ULOOP_EDGE_TRIGGER)
        mask |= EPOLLET;
    return mask;
}

unsigned uloop_events(uint32_t mask)
{
    unsigned events = 0;
    if (mask & EPOLLIN)
        events |= ULOOP_READ;
    if (mask & EPOLLOUT)
        events |= ULOOP_WRITE;
    return events;
}

void make_nonblocking(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0 && !(fl & O_NONBLOCK))
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

Running *find_running(Loop &l, const uloop_fd *u)
{
    for (Running *r = l.running; r; r = r->outer)
        if (r->fd == u)
            return r;
    return nullptr;
}

// Keeps the running stack right however the callback leaves: the record lives
// on the stack only while it is linked in.
struct RunningScope {
    Loop &loop;
    Running &me;
// GCC cannot see that the destructor unlinks the record before it dies;
// clang and GCC before 12 have no such warning (and reject the name).
#if !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    RunningScope(Loop &l, Running &r) : loop(l), me(r)
    {
        loop.running = &me;
    }
#if !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
    ~RunningScope()
    {
        loop.running = me.outer;
    }
    RunningScope(const RunningScope &) = delete;
    RunningScope &operator=(const RunningScope &) = delete;
};

void deliver(Loop &l, uloop_fd *u, uint32_t mask)
{
    unsigned events = uloop_events(mask);
    if (mask & EPOLLRDHUP)
        u->eof = true;
    if (mask & (EPOLLERR | EPOLLHUP)) {
        u->error = true;
        if (!(u->flags & ULOOP_ERROR_CB))
            uloop_fd_delete(u);
    }
    // An edge-triggered fd whose callback is already running further up the
    // stack: remember the events and let that callback run once more.
    if (Running *busy = find_running(l, u); busy && (u->flags & ULOOP_EDGE_TRIGGER)) {
        busy->buffered |= events;
        busy->again = true;
        return;
    }
    Running me{u, l.running};
    RunningScope scope(l, me);
    for (;;) {
        if (u->cb)
            u->cb(u, events);
        if (me.gone || !me.again)
            break;
        events = me.buffered;
        me.buffered = 0;
        me.again = false;
    }
}

} // namespace

bool open_poller(Loop &l)
{
    l.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    l.batch_len = l.batch_next = 0;
    return l.epoll_fd >= 0;
}

void close_poller(Loop &l)
{
    if (l.epoll_fd >= 0)
        close(l.epoll_fd);
    l.epoll_fd = -1;
    l.batch_len = l.batch_next = 0;
}

// Waits up to timeout_ms (-1: no limit) unless events are still waiting.
// Without uloop_init() there is nothing to poll, but the loop still sleeps
// until its next timer rather than spinning.
void wait_for_events(Loop &l, int timeout_ms)
{
    if (l.batch_next < l.batch_len)
        return;
    l.batch_len = l.batch_next = 0;
    if (l.epoll_fd < 0) {
        if (timeout_ms != 0)
            poll(nullptr, 0, timeout_ms);
        return;
    }
    int n = epoll_wait(l.epoll_fd, l.batch, kBatchSize, timeout_ms);
    l.batch_len = n > 0 ? n : 0;
}

void dispatch_one_event(Loop &l)
{
    while (l.batch_next < l.batch_len) {
        epoll_event &ev = l.batch[l.batch_next++];
        auto *u = static_cast<uloop_fd *>(ev.data.ptr);
        if (u) {
            deliver(l, u, ev.events);
            return;
        }
    }
}

} // namespace ubox::loop

using namespace ubox;
using namespace ubox::loop;

extern "C" {

int uloop_fd_add(struct uloop_fd *sock, unsigned int flags)
{
    return at_c_edge(-1, [&] {
        if (!(flags & ULOOP_EVENT_MASK))
            return uloop_fd_delete(sock);
        Loop &l = the_loop();
        if (l.epoll_fd < 0) {
            errno = EBADF;
            return -1;
        }
        if (!sock->registered && !(flags & ULOOP_BLOCKING))
            make_nonblocking(sock->fd);
        epoll_event ev{};
        ev.events = epoll_mask(flags);
        ev.data.ptr = sock;
        int op = sock->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (epoll_ctl(l.epoll_fd, op, sock->fd, &ev) < 0)
            return -1;
        sock->flags = static_cast<uint8_t>(flags);
        sock->registered = true;
        sock->eof = false;
        sock->error = false;
        if (uloop_fd_set_cb)
            uloop_fd_set_cb(sock, flags);
        return 0;
    });
}

int uloop_fd_delete(struct uloop_fd *sock)
{
    return at_c_edge(-1, [&] {
        Loop &l = the_loop();
        for (int i = l.batch_next; i < l.batch_len; i++)
            if (l.batch[i].data.ptr == sock)
                l.batch[i].data.ptr = nullptr;
        for (Running *r = l.running; r; r = r->outer)
            if (r->fd == sock)
                r->gone = true;
        if (!sock->registered)
            return 0;
        if (uloop_fd_set_cb)
            uloop_fd_set_cb(sock, 0);
        sock->registered = false;
        sock->flags = 0;
        if (l.epoll_fd < 0)
            return 0;
        return epoll_ctl(l.epoll_fd, EPOLL_CTL_DEL, sock->fd, nullptr);
    });
}

} // extern "C"
