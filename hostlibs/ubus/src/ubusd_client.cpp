// ubusd client I/O: accepting, credentials, non-blocking frame reads and the
// per-client send queue.
#include "ubusd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ubusd
{
namespace
{

void client_cb(struct uloop_fd *u, unsigned int events)
{
    auto *w = reinterpret_cast<Client::Watch *>(u);
    w->broker->client_event(*w->self, events);
}

std::string user_name(uid_t uid)
{
    struct passwd pw, *res = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof(buf), &res) == 0 && res)
        return pw.pw_name;
    return std::to_string(uid);
}

std::string group_name(gid_t gid)
{
    struct group gr, *res = nullptr;
    char buf[4096];
    if (getgrgid_r(gid, &gr, buf, sizeof(buf), &res) == 0 && res)
        return gr.gr_name;
    return std::to_string(gid);
}

// Closes every fd in the control data except the first, which it returns.
int collect_fds(struct msghdr *mh, int keep)
{
    for (struct cmsghdr *c = CMSG_FIRSTHDR(mh); c; c = CMSG_NXTHDR(mh, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < n; i++) {
            int fd;
            memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (keep < 0)
                keep = fd;
            else
                close(fd);
        }
    }
    return keep;
}

} // namespace

Client::~Client()
{
    if (watch.ufd.fd >= 0)
        close(watch.ufd.fd);
    for (auto &[off, fd] : rx_fds)
        close(fd);
}

bool peer_allowed(uid_t peer_uid, uid_t own_uid)
{
    return peer_uid == 0 || peer_uid == own_uid;
}

void Broker::accept_clients()
{
    for (int taken = 0; taken < kAcceptBatch; taken++) {
        int fd = accept4(listener_.ufd.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // The connection stays queued in the kernel. Out of descriptors
            // or memory the socket would keep waking us for nothing.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pause_accepting();
            return;
        }
        struct ucred cred {
        };
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 ||
            !peer_allowed(cred.uid, geteuid())) {
            close(fd);
            continue;
        }
        Client *c = register_client(fd);
        c->uid = cred.uid;
        c->gid = cred.gid;
        c->user = user_name(cred.uid);
        c->group = group_name(cred.gid);
        struct blob_buf *b = &buf_;
        blob_buf_init(b, 0);
        send_frame(*c, Header{UBUS_MSG_HELLO, 0, c->id}, b->head);
        flush_dirty();
    }
}

void Broker::pause_accepting()
{
    if (!accepting_)
        return;
    accepting_ = false;
    uloop_fd_delete(&listener_.ufd);
    uloop_timeout_set(&accept_retry_.t, kAcceptRetryMs);
}

void Broker::resume_accepting()
{
    if (accepting_ || listener_.ufd.fd < 0)
        return;
    accepting_ = true;
    uloop_timeout_cancel(&accept_retry_.t);
    uloop_fd_add(&listener_.ufd, ULOOP_READ); // waiting connections wake it at once
}

Client *Broker::register_client(int fd)
{
    auto c = std::make_unique<Client>(blocks_);
    c->id = new_id(0);
    c->watch.ufd.fd = fd;
    c->watch.ufd.cb = client_cb;
    c->watch.self = c.get();
    c->watch.broker = this;
    uloop_fd_add(&c->watch.ufd, ULOOP_READ);
    Client *raw = c.get();
    clients_.emplace(raw->id, std::move(c));
    return raw;
}

void Broker::client_event(Client &c, unsigned int events)
{
    handle_client_event(c, events);
    flush_dirty();
}

void Broker::handle_client_event(Client &c, unsigned int events)
{
    if (c.dead)
        return;
    if (events & ULOOP_WRITE)
        flush_queue(c);
    if (c.walk && !finish_walk(c))
        return;
    // Poll is level-triggered: one read per wake-up unless it filled the
    // buffer; whatever is left wakes us again.
    for (;;) {
        size_t fresh = 0;
        ReadResult r = read_more(c, &fresh);
        bool ok = take_pending(c, fresh);
        if (c.dead)
            return;
        if (!ok || r == ReadResult::Failed) {
            drop_client(c); // c is gone
            return;
        }
        if (r != ReadResult::Filled || c.walk)
            break;
    }
    if (c.watch.ufd.error)
        drop_client(c);
}

// Goes on with c's listing. Once it has ended, the requests that arrived
// after it are handled. Returns true when c may be read again.
bool Broker::finish_walk(Client &c)
{
    continue_lookup(c);
    if (!c.dead && c.walk && c.watch.ufd.error) {
        drop_client(c); // gone while waiting for room
        return false;
    }
    if (c.dead || c.walk)
        return false;
    if (!take_pending(c, 0)) {
        drop_client(c);
        return false;
    }
    if (c.dead || c.walk)
        return false;
    watch_client(c);
    return true;
}

Broker::ReadResult Broker::read_more(Client &c, size_t *fresh)
{
    *fresh = 0;
    if (inbox_.size() < kRxChunk)
        inbox_.resize(kRxChunk);
    char ctl[CMSG_SPACE(sizeof(int) * 8)];
    struct iovec iov = {inbox_.data(), inbox_.size()};
    struct msghdr mh {
    };
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof(ctl);
    ssize_t n = recvmsg(c.watch.ufd.fd, &mh, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? ReadResult::Drained : ReadResult::Failed;
    if (n == 0)
        return ReadResult::Failed;
    int fd = collect_fds(&mh, -1);
    if (fd >= 0)
        c.rx_fds.emplace_back(c.rx.size(), fd);
    *fresh = static_cast<size_t>(n);
    return *fresh == inbox_.size() ? ReadResult::Filled : ReadResult::Drained;
}

// The fd that arrived with the frame at off; stray ones inside it are closed.
int Broker::take_fd(Client &c, size_t off, size_t len)
{
    int fd = -1;
    while (!c.rx_fds.empty() && c.rx_fds.front().first < off + len) {
        auto [at, got] = c.rx_fds.front();
        c.rx_fds.erase(c.rx_fds.begin());
        if (at == off && fd < 0)
            fd = got;
        else
            close(got);
    }
    return fd;
}

bool Broker::take_pending(Client &c, size_t fresh)
{
    if (c.rx.empty())
        return take_frames(c, inbox_.data(), fresh); // the common case: no copy
    c.rx.insert(c.rx.end(), inbox_.begin(), inbox_.begin() + static_cast<ptrdiff_t>(fresh));
    return take_frames(c, c.rx.data(), c.rx.size());
}

// Handles every complete frame in data[0, len), which is c.rx or the inbox.
// Returns false when the client must go (malformed header).
bool Broker::take_frames(Client &c, unsigned char *data, size_t len)
{
    size_t off = 0;
    std::vector<unsigned char> copy;
    while (!c.dead && !c.walk && len - off >= kFrameHead) {
        unsigned char *p = data + off;
        auto *root = reinterpret_cast<struct blob_attr *>(p + sizeof(struct ubus_msghdr));
        size_t raw = blob_raw_len(root);
        if (p[0] != 0 || raw < sizeof(struct blob_attr) || blob_pad_len(root) > UBUS_MAX_MSGLEN)
            return false;
        size_t total = sizeof(struct ubus_msghdr) + raw;
        if (len - off < total)
            break;
        struct ubus_msghdr hdr;
        memcpy(&hdr, p, sizeof(hdr));
        Header h{hdr.type, ntohs(hdr.seq), ntohl(hdr.peer)};
        int fd = take_fd(c, off, total);
        // Attributes are read in place when they are 4-byte aligned.
        if (off % 4 || raw % 4) {
            copy.assign(blob_pad_len(root), 0);
            memcpy(copy.data(), root, raw);
            root = reinterpret_cast<struct blob_attr *>(copy.data());
        }
        dispatch(c, h, root, fd);
        if (fd >= 0)
            close(fd);
        off += total;
    }
    if (!c.dead)
        keep_unhandled(c, data, off, len);
    return true;
}

// Keeps data[off, len) at the front of c.rx. A client with nothing left
// gives its buffer back, and a buffer grown for a large frame is not kept
// for the bytes after it. A client in the middle of a frame gets room for
// all of it (its header has been checked), so the frame is not moved again
// at every read.
void Broker::keep_unhandled(Client &c, unsigned char *data, size_t off, size_t len)
{
    for (auto &entry : c.rx_fds)
        entry.first -= off;
    const bool own = data == c.rx.data();
    if (off == len || (own && off > 0 && c.rx.capacity() > kRxChunk)) {
        std::vector<unsigned char> rest(data + off, data + len);
        size_t held = c.rx.capacity();
        c.rx.swap(rest);
        note_released(held);
    } else if (own) {
        c.rx.erase(c.rx.begin(), c.rx.begin() + static_cast<ptrdiff_t>(off));
    } else {
        c.rx.assign(data + off, data + len); // c.rx was empty
    }
    if (c.rx.size() >= kFrameHead && !c.walk) {
        auto *root = reinterpret_cast<struct blob_attr *>(c.rx.data() + sizeof(struct ubus_msghdr));
        c.rx.reserve(sizeof(struct ubus_msghdr) + blob_raw_len(root));
    }
}

void Broker::send_frame(Client &c, const Header &h, const struct blob_attr *root, int fd)
{
    if (c.dead) {
        if (fd >= 0)
            close(fd);
        return;
    }
    struct ubus_msghdr hdr = {0, h.type, htons(h.seq), htonl(h.peer)};
    size_t len = blob_raw_len(root);
    if (c.txq.footprint_after(sizeof(hdr) + len) > kTxQueueLimit) {
        if (fd >= 0)
            close(fd);
        kill_later(c);
        return;
    }
    if (!c.txq.push(&hdr, sizeof(hdr), root, len, fd)) {
        kill_later(c);
        return;
    }
    // Frames made while handling one event leave together (a reply's DATA
    // and STATUS in one write).
    if (!c.flush_pending) {
        c.flush_pending = true;
        dirty_.push_back(c.id);
    }
}

void Broker::flush_dirty()
{
    std::vector<uint32_t> ids;
    ids.swap(dirty_);
    for (uint32_t id : ids) {
        auto it = clients_.find(id);
        if (it == clients_.end())
            continue;
        it->second->flush_pending = false;
        flush_queue(*it->second);
    }
}

void Broker::send_status(Client &c, const Header &h, int status)
{
    blob_buf_init(&buf_, 0);
    blob_put_int32(&buf_, UBUS_ATTR_STATUS, status);
    send_frame(c, Header{UBUS_MSG_STATUS, h.seq, h.peer}, buf_.head);
}

void Broker::flush_queue(Client &c)
{
    constexpr size_t kMaxIov = 64;
    while (!c.txq.empty() && !c.dead) {
        struct iovec iov[kMaxIov];
        int fd;
        size_t count = c.txq.gather(iov, kMaxIov, &fd);
        size_t total = 0;
        for (size_t i = 0; i < count; i++)
            total += iov[i].iov_len;
        char ctl[CMSG_SPACE(sizeof(int))];
        struct msghdr mh {
        };
        mh.msg_iov = iov;
        mh.msg_iovlen = count;
        if (fd >= 0) {
            memset(ctl, 0, sizeof(ctl));
            mh.msg_control = ctl;
            mh.msg_controllen = sizeof(ctl);
            struct cmsghdr *cm = CMSG_FIRSTHDR(&mh);
            cm->cmsg_level = SOL_SOCKET;
            cm->cmsg_type = SCM_RIGHTS;
            cm->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(cm), &fd, sizeof(int));
        }
        ssize_t n = sendmsg(c.watch.ufd.fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                break;
            kill_later(c);
            return;
        }
        c.txq.consume(static_cast<size_t>(n));
        if (static_cast<size_t>(n) < total)
            break; // the socket is full
    }
    watch_client(c);
}

// Read unless a listing is under way; write while anything is queued, and
// while a listing waits, so that it goes on once the socket takes more.
void Broker::watch_client(Client &c)
{
    if (c.dead)
        return;
    unsigned int want = c.walk ? 0u : ULOOP_READ;
    if (!c.txq.empty() || c.walk)
        want |= ULOOP_WRITE;
    if (c.watch.ufd.flags != want)
        uloop_fd_add(&c.watch.ufd, want);
}

// A client that cannot be written to is removed once the current frame has
// been handled, so that nothing being iterated disappears underneath.
void Broker::kill_later(Client &c)
{
    if (c.dead)
        return;
    c.dead = true;
    uloop_fd_delete(&c.watch.ufd);
    dead_.push_back(c.id);
    uloop_timeout_set(&reaper_.t, 0);
}

void Broker::reap_dead()
{
    std::vector<uint32_t> ids;
    ids.swap(dead_);
    for (uint32_t id : ids) {
        auto it = clients_.find(id);
        if (it != clients_.end())
            drop_client(*it->second);
    }
    flush_dirty();
}

} // namespace ubusd
