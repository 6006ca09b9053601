// ubusd objects, object types, ids, calls in flight and client clean-up.
#include "ubusd.h"

extern "C" {
#include <libubox/blobmsg.h>
}

#include <algorithm>
#include <sys/random.h>
#include <unistd.h>

namespace ubusd
{
namespace
{

uint32_t random_u32()
{
    // Asks again until getrandom has filled all four bytes; new_id builds client, object and type
    // ids from it.
    uint32_t v = 0;
    while (getrandom(&v, sizeof(v), 0) != static_cast<ssize_t>(sizeof(v))) {
    }
    return v;
}

void listener_cb(struct uloop_fd *u, unsigned int)
{
    // uloop passes back the uloop_fd that is the first member of Broker::Listener, so the cast
    // recovers the broker; the two timer callbacks below do the same with Timer.
    reinterpret_cast<Broker::Listener *>(u)->self->accept_clients();
}

void reaper_cb(struct uloop_timeout *t)
{
    reinterpret_cast<Broker::Timer *>(t)->self->reap_dead();
}

void accept_retry_cb(struct uloop_timeout *t)
{
    reinterpret_cast<Broker::Timer *>(t)->self->resume_accepting();
}

} // namespace

Broker::Broker()
{
    // An fd of -1 means no listening socket is held yet: resume_accepting will not watch it and
    // the destructor will not close it.
    listener_.ufd.fd = -1;
    listener_.ufd.cb = listener_cb;
    listener_.self = this;
    reaper_.t.cb = reaper_cb;
    reaper_.self = this;
    accept_retry_.t.cb = accept_retry_cb;
    accept_retry_.self = this;
}

Broker::~Broker()
{
    uloop_timeout_cancel(&reaper_.t);
    uloop_timeout_cancel(&accept_retry_.t);
    // Only the watches are taken out of uloop here; the clients, which close their own fds, go
    // when clients_ is destroyed.
    for (auto &[id, c] : clients_)
        uloop_fd_delete(&c->watch.ufd);
    if (listener_.ufd.fd >= 0) {
        uloop_fd_delete(&listener_.ufd);
        close(listener_.ufd.fd);
    }
    blob_buf_free(&buf_);
}

void Broker::start(int listen_fd)
{
    // The fd must be set first, since resume_accepting does nothing while it is -1.
    listener_.ufd.fd = listen_fd;
    resume_accepting();
}

// tree: 0 clients, 1 objects, 2 types. Ids below UBUS_SYSTEM_OBJECT_MAX
// are reserved.
uint32_t Broker::new_id(int tree) const
{
    // Draws until the id is neither reserved nor already in the chosen table; each table is
    // checked alone, so a client and an object may end up with the same id.
    for (;;) {
        uint32_t id = random_u32();
        if (id < UBUS_SYSTEM_OBJECT_MAX)
            continue;
        bool used = tree == 0   ? clients_.count(id)
                    : tree == 1 ? objects_.count(id)
                                : types_.count(id);
        if (!used)
            return id;
    }
}

// Each top-level entry must be a valid named blobmsg; otherwise the object
// gets no type (it still exists, but is never listed).
ObjType *Broker::type_from_signature(struct blob_attr *sig)
{
    struct blob_attr *cur;
    size_t rem;
    size_t total = 0;
    // Every entry must be a well-formed named blobmsg, and their padded lengths must add up to
    // exactly the payload, so nothing is left over after the last one.
    blob_for_each_attr(cur, sig, rem)
    {
        if (!blobmsg_check_attr_len(cur, true, rem))
            return nullptr;
        total += blob_pad_len(cur);
    }
    if (total != blob_len(sig))
        return nullptr;
    auto t = std::make_unique<ObjType>();
    t->id = new_id(2);
    auto *bytes = reinterpret_cast<const unsigned char *>(sig);
    // The copy keeps the attribute header and padding, so send_lookup_entry can put it back as a
    // whole SIGNATURE attribute.
    t->signature.assign(bytes, bytes + blob_pad_len(sig));
    ObjType *raw = t.get();
    types_.emplace(raw->id, std::move(t));
    return raw;
}

Object *Broker::create_object(Client &owner, const std::string &path, ObjType *type)
{
    auto o = std::make_unique<Object>();
    o->id = new_id(1);
    o->path = path;
    o->type = type;
    o->owner = &owner;
    // refs counts the objects of this type; destroy_object removes the type when it falls to zero.
    if (type)
        type->refs++;
    Object *raw = o.get();
    objects_.emplace(raw->id, std::move(o));
    if (!path.empty())
        paths_.emplace(path, raw);
    owner.objects.push_back(raw->id);
    return raw;
}

bool Broker::destroy_object(Object *obj)
{
    uint32_t id = obj->id;
    // Calls still waiting on this object will never be answered: say so.
    auto first = calls_.lower_bound({id, 0, 0});
    // calls_ is sorted by object id first, so the calls on this object are one run starting at
    // (id, 0, 0); each caller still present gets NO_DATA with the object id as peer.
    auto it = first;
    for (; it != calls_.end() && std::get<0>(*it) == id; ++it) {
        auto caller = clients_.find(std::get<1>(*it));
        if (caller != clients_.end())
            send_status(*caller->second, Header{UBUS_MSG_STATUS, std::get<2>(*it), id},
                        UBUS_STATUS_NO_DATA);
    }
    calls_.erase(first, it);

    bool last = false;
    if (obj->type && --obj->type->refs == 0) {
        types_.erase(obj->type->id);
        last = true;
    }
    if (!obj->path.empty())
        paths_.erase(obj->path);
    auto &owned = obj->owner->objects;
    // drop_client depends on this removal to shrink the owner's list.
    owned.erase(std::remove(owned.begin(), owned.end(), id), owned.end());
    objects_.erase(id);
    return last;
}

void Broker::track_call(uint32_t obj, uint32_t caller, uint16_t seq)
{
    // Past kMaxTrackedCalls a call is still forwarded but not remembered, so its caller gets no
    // NO_DATA if the object goes away.
    if (calls_.size() < kMaxTrackedCalls)
        calls_.emplace(obj, caller, seq);
}

void Broker::untrack_call(uint32_t obj, uint32_t caller, uint16_t seq)
{
    calls_.erase({obj, caller, seq});
}

void Broker::forget_caller(uint32_t caller)
{
    // A full scan, because calls_ is ordered by object, not by caller.
    for (auto it = calls_.begin(); it != calls_.end();) {
        if (std::get<1>(*it) == caller)
            it = calls_.erase(it);
        else
            ++it;
    }
}

void Broker::drop_client(Client &c)
{
    uint32_t id = c.id;
    c.dead = true;
    uloop_fd_delete(&c.watch.ufd);
    size_t released = kClientRecordCost + c.rx.capacity();
    // destroy_object removes each id from c.objects, so the list shrinks; an id with no object
    // behind it is popped here so the loop cannot spin on it.
    while (!c.objects.empty()) {
        auto it = objects_.find(c.objects.back());
        if (it == objects_.end()) {
            c.objects.pop_back();
            continue;
        }
        ObjType *type = it->second->type;
        // Read before destroy_object, which may free the type; the signature counts only when the
        // type goes with this object.
        size_t signature = type ? type->signature.capacity() : 0;
        if (destroy_object(it->second.get()))
            released += signature;
    }
    forget_caller(id);
    clients_.erase(id);
    note_released(released);
    resume_accepting(); // its descriptor is free again
}

// Many small clients leaving add up as much as one large one.
void Broker::note_released(size_t bytes)
{
    // Example: with kReleaseAfter at 1 MiB and kClientRecordCost at 2048, 512 clients leaving with
    // empty buffers add up to one call to release_free_memory.
    released_ += bytes;
    if (released_ < kReleaseAfter)
        return;
    released_ = 0;
    release_free_memory();
}

} // namespace ubusd
