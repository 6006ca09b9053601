/*
 * uloop-epoll.c - the Linux backend of uloop.c (included from there).
 */
#include <poll.h>
#include <sys/epoll.h>

/* Creates the epoll instance only once: while poll_fd is open, later calls return 0. uloop_done
   sets poll_fd back to -1, so a later uloop_init creates a fresh instance. */
static int uloop_init_pollfd(void)
{
    if (poll_fd >= 0)
        return 0;

    poll_fd = epoll_create(32);
    if (poll_fd < 0)
        return -1;

    /* FD_CLOEXEC keeps the epoll descriptor from leaking into programs started with exec. */
    fcntl(poll_fd, F_SETFD, fcntl(poll_fd, F_GETFD) | FD_CLOEXEC);
    return 0;
}

static int register_poll(struct uloop_fd *fd, unsigned int flags)
{
    struct epoll_event ev;
    /* EPOLL_CTL_ADD fails on a descriptor already in the set, so an fd that is already registered
       is modified instead of added. */
    int op = fd->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;

    memset(&ev, 0, sizeof(struct epoll_event));

    if (flags & ULOOP_READ)
        ev.events |= EPOLLIN | EPOLLRDHUP;

    if (flags & ULOOP_WRITE)
        ev.events |= EPOLLOUT;

    if (flags & ULOOP_EDGE_TRIGGER)
        ev.events |= EPOLLET;

    /* The uloop_fd pointer is handed to the kernel and comes back in events[n].data.ptr, which is
       how uloop_fetch_events finds the owner of each event. */
    ev.data.ptr = fd;

    return epoll_ctl(poll_fd, op, fd->fd, &ev);
}

static struct epoll_event events[ULOOP_MAX_EVENTS];

static int uloop_fd_delete_internal(struct uloop_fd *sock)
{
    /* Clearing flags also drops ULOOP_EDGE_TRIGGER and ULOOP_ERROR_CB from the fd. */
    sock->flags = 0;
    return epoll_ctl(poll_fd, EPOLL_CTL_DEL, sock->fd, 0);
}

static int uloop_fetch_events(int timeout)
{
    int n, nfds;

    if (poll_fd < 0) {
        /* no uloop_init(): nothing to watch, but sleep until the next timer instead of spinning */
        poll(NULL, 0, timeout);
        return 0;
    }

    nfds = epoll_wait(poll_fd, events, ARRAY_SIZE(events), timeout);
    for (n = 0; n < nfds; ++n) {
        /* Slot n of cur_fds mirrors events[n]; uloop_run_events then consumes the slots from
           cur_fd onward. */
        struct uloop_fd_event *cur = &cur_fds[n];
        struct uloop_fd *u = events[n].data.ptr;
        unsigned int ev = 0;

        cur->fd = u;
        if (!u)
            continue;

        /* On error or hangup the fd is unregistered at once, unless its owner set ULOOP_ERROR_CB
           to handle the error in the callback. */
        if (events[n].events & (EPOLLERR | EPOLLHUP)) {
            u->error = true;
            if (!(u->flags & ULOOP_ERROR_CB))
                uloop_fd_delete(u);
        }

        /* An event with none of these bits has nothing to deliver, so its slot is cleared and
           later skipped. */
        if (!(events[n].events & (EPOLLRDHUP | EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            cur->fd = NULL;
            continue;
        }

        /* EPOLLRDHUP means the peer shut down its writing side; eof lets the callback see that. */
        if (events[n].events & EPOLLRDHUP)
            u->eof = true;

        if (events[n].events & EPOLLIN)
            ev |= ULOOP_READ;

        if (events[n].events & EPOLLOUT)
            ev |= ULOOP_WRITE;

        cur->events = ev;
    }

    return nfds;
}
