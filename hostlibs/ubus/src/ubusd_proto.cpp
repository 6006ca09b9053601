// ubusd message handlers, one per message type.
#include "ubusd.h"

extern "C" {
#include <libubox/blobmsg.h>
}

#include <array>
#include <cstring>

namespace ubusd
{
namespace
{

const struct blob_attr_info *attr_policy()
{
    // Built once: SIGNATURE must be nested, the ids and STATUS 32-bit integers and the names
    // strings; attributes with no entry here, DATA among them, are given no type.
    static const auto policy = [] {
        std::array<struct blob_attr_info, UBUS_ATTR_MAX> p{};
        p[UBUS_ATTR_SIGNATURE].type = BLOB_ATTR_NESTED;
        p[UBUS_ATTR_OBJTYPE].type = BLOB_ATTR_INT32;
        p[UBUS_ATTR_OBJID].type = BLOB_ATTR_INT32;
        p[UBUS_ATTR_STATUS].type = BLOB_ATTR_INT32;
        p[UBUS_ATTR_OBJPATH].type = BLOB_ATTR_STRING;
        p[UBUS_ATTR_METHOD].type = BLOB_ATTR_STRING;
        p[UBUS_ATTR_USER].type = BLOB_ATTR_STRING;
        p[UBUS_ATTR_GROUP].type = BLOB_ATTR_STRING;
        return p;
    }();
    return policy.data();
}

// Size of the root of a lookup entry: OBJPATH, OBJID, OBJTYPE, SIGNATURE.
size_t lookup_entry_len(const std::string &path, size_t signature_len)
{
    // Mirrors what send_lookup_entry builds. Example: path "a/b" gives a string attribute of
    // (4+3+1+3)&~3 = 8 bytes, so the entry is 4 + 8 + 2*(4+4) + signature_len = 28 +
    // signature_len.
    const size_t head = sizeof(struct blob_attr);
    size_t path_attr = (head + path.size() + 1 + 3) & ~size_t{3};
    return head + path_attr + 2 * (head + sizeof(uint32_t)) + signature_len;
}

bool is_builtin(uint32_t id)
{
    // System object ids the broker does not serve; a call to one gets NOT_SUPPORTED rather than
    // NOT_FOUND.
    return id == UBUS_SYSTEM_OBJECT_EVENT || id == UBUS_SYSTEM_OBJECT_ACL ||
           id == UBUS_SYSTEM_OBJECT_MONITOR;
}

} // namespace

void Broker::dispatch(Client &c, const Header &h, struct blob_attr *root, int &fd)
{
    // Built once; every message type not set below falls to on_invalid, and dispatch sends types
    // past the table there too.
    static const auto handlers = [] {
        std::array<Handler, __UBUS_MSG_LAST> t{};
        t.fill(&Broker::on_invalid);
        t[UBUS_MSG_STATUS] = &Broker::on_response;
        t[UBUS_MSG_DATA] = &Broker::on_response;
        t[UBUS_MSG_PING] = &Broker::on_ping;
        t[UBUS_MSG_LOOKUP] = &Broker::on_lookup;
        t[UBUS_MSG_INVOKE] = &Broker::on_invoke;
        t[UBUS_MSG_ADD_OBJECT] = &Broker::on_add_object;
        t[UBUS_MSG_REMOVE_OBJECT] = &Broker::on_remove_object;
        t[UBUS_MSG_SUBSCRIBE] = &Broker::on_unsupported;
        t[UBUS_MSG_UNSUBSCRIBE] = &Broker::on_unsupported;
        t[UBUS_MSG_NOTIFY] = &Broker::on_unsupported;
        return t;
    }();
    static_assert(std::tuple_size_v<decltype(handlers)> == __UBUS_MSG_LAST);

    // Only calls and their final status carry a descriptor.
    if (fd >= 0 && h.type != UBUS_MSG_INVOKE && h.type != UBUS_MSG_STATUS) {
        close(fd);
        // Resetting fd stops take_frames from closing it a second time.
        fd = -1;
    }
    struct blob_attr *tb[UBUS_ATTR_MAX] = {};
    // Slots for attributes that are not present stay null, and each handler tests the slots it
    // uses.
    blob_parse_untrusted(root, blob_raw_len(root), tb, attr_policy(), UBUS_ATTR_MAX);
    Handler handler = h.type < __UBUS_MSG_LAST ? handlers[h.type] : &Broker::on_invalid;
    // A returned status is sent to c; nullopt means the handler has answered by itself, forwarded
    // the message, or stays silent.
    std::optional<int> status = (this->*handler)(c, h, tb, root, fd);
    if (status)
        send_status(c, h, *status);
}

std::optional<int> Broker::on_invalid(Client &, const Header &, struct blob_attr **,
                                      struct blob_attr *, int &)
{
    return UBUS_STATUS_INVALID_COMMAND;
}

// Events, subscriptions and notifications are not offered by this broker.
std::optional<int> Broker::on_unsupported(Client &, const Header &, struct blob_attr **,
                                          struct blob_attr *, int &)
{
    return UBUS_STATUS_NOT_SUPPORTED;
}

std::optional<int> Broker::on_ping(Client &c, const Header &h, struct blob_attr **,
                                   struct blob_attr *root, int &)
{
    // The request's own payload comes back as DATA; the OK status follows, and both leave in one
    // write at flush_dirty.
    send_frame(c, Header{UBUS_MSG_DATA, h.seq, h.peer}, root);
    return UBUS_STATUS_OK;
}

void Broker::send_lookup_entry(Client &c, const Header &h, const Object &obj)
{
    // buf_ is reset here, so whatever it held must already have been passed to send_frame;
    // obj.type must not be null, which every caller checks.
    blob_buf_init(&buf_, 0);
    blob_put_string(&buf_, UBUS_ATTR_OBJPATH, obj.path.c_str());
    blob_put_int32(&buf_, UBUS_ATTR_OBJID, obj.id);
    blob_put_int32(&buf_, UBUS_ATTR_OBJTYPE, obj.type->id);
    blob_put_raw(&buf_, obj.type->signature.data(), obj.type->signature.size());
    send_frame(c, Header{UBUS_MSG_DATA, h.seq, h.peer}, buf_.head);
}

std::optional<int> Broker::on_lookup(Client &c, const Header &h, struct blob_attr **tb,
                                     struct blob_attr *, int &)
{
    // every is set when no path was given, so an empty listing still ends with OK.
    LookupWalk walk{h, "", "", false, !tb[UBUS_ATTR_OBJPATH]};
    if (tb[UBUS_ATTR_OBJPATH]) {
        std::string path = static_cast<const char *>(blob_data(tb[UBUS_ATTR_OBJPATH]));
        if (path.empty())
            return UBUS_STATUS_INVALID_ARGUMENT;
        // Without a trailing '*' the path must match exactly; an untyped object is found but gives
        // only the OK status.
        if (path.back() != '*') {
            auto it = paths_.find(path);
            if (it == paths_.end())
                return UBUS_STATUS_NOT_FOUND;
            if (it->second->type)
                send_lookup_entry(c, h, *it->second);
            return UBUS_STATUS_OK;
        }
        // Example: "net*" leaves the prefix "net", which matches "net" itself and "network.wan"
        // alike.
        path.pop_back();
        walk.prefix = walk.next = path;
    }
    // Many entries may be megabytes: they go out as the client takes them.
    c.walk = std::move(walk);
    // While c.walk is set nothing more is read from c, so its later requests are answered after
    // this STATUS; nullopt because continue_lookup sends that status itself.
    continue_lookup(c);
    return std::nullopt;
}

void Broker::continue_lookup(Client &c)
{
    LookupWalk &w = *c.walk;
    // Resumes at next, the first path not sent yet, and stops at the first path without the
    // prefix, since paths_ is sorted.
    for (auto it = paths_.lower_bound(w.next);
         it != paths_.end() && it->first.compare(0, w.prefix.size(), w.prefix) == 0; ++it) {
        if (c.dead)
            return;
        // With 256 KiB or more unsent the walk saves its place and waits for the socket to be
        // writable; finish_walk then calls back here.
        if (c.txq.pending() >= kLookupPause) {
            w.next = it->first;
            watch_client(c);
            return;
        }
        // found is set for untyped objects too, so a prefix matching only those ends with OK and
        // no entries.
        w.found = true;
        if (it->second->type)
            send_lookup_entry(c, w.h, *it->second);
    }
    // send_frame may have marked c dead once its queue would pass kTxQueueLimit.
    if (c.dead)
        return;
    // The header is copied out because reset destroys w.
    Header h = w.h;
    bool ok = w.every || w.found;
    c.walk.reset();
    send_status(c, h, ok ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND);
}

std::optional<int> Broker::on_invoke(Client &c, const Header &h, struct blob_attr **tb,
                                     struct blob_attr *, int &fd)
{
    if (!tb[UBUS_ATTR_OBJID] || !tb[UBUS_ATTR_METHOD])
        return UBUS_STATUS_INVALID_ARGUMENT;
    uint32_t id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
    if (is_builtin(id))
        return UBUS_STATUS_NOT_SUPPORTED;
    auto it = objects_.find(id);
    if (it == objects_.end() || !it->second->owner)
        return UBUS_STATUS_NOT_FOUND;
    Client &owner = *it->second->owner;

    // The call is rebuilt rather than passed on: the caller's user and group are added, and DATA
    // is copied whole with its padding.
    blob_buf_init(&buf_, 0);
    blob_put_int32(&buf_, UBUS_ATTR_OBJID, id);
    blob_put_string(&buf_, UBUS_ATTR_METHOD,
                    static_cast<const char *>(blob_data(tb[UBUS_ATTR_METHOD])));
    blob_put_string(&buf_, UBUS_ATTR_USER, c.user.c_str());
    blob_put_string(&buf_, UBUS_ATTR_GROUP, c.group.c_str());
    if (tb[UBUS_ATTR_DATA])
        blob_put_raw(&buf_, tb[UBUS_ATTR_DATA], blob_pad_len(tb[UBUS_ATTR_DATA]));
    // The added names make the message larger than the request, so its size is checked again
    // against UBUS_MAX_MSGLEN.
    if (blob_pad_len(buf_.head) > UBUS_MAX_MSGLEN)
        return UBUS_STATUS_INVALID_ARGUMENT;
    // Tracking lets destroy_object answer NO_DATA if the object goes first; the forwarded header
    // carries the caller's id as peer, which on_response uses to route the reply.
    track_call(id, c.id, h.seq);
    send_frame(owner, Header{UBUS_MSG_INVOKE, h.seq, c.id}, buf_.head, fd);
    // The descriptor has been handed to send_frame, so take_frames must not close it.
    fd = -1;
    return std::nullopt;
}

// DATA and STATUS from an object owner, on their way back to the caller.
// Anything that does not fit is dropped silently.
std::optional<int> Broker::on_response(Client &c, const Header &h, struct blob_attr **tb,
                                       struct blob_attr *root, int &fd)
{
    if (!tb[UBUS_ATTR_OBJID])
        return std::nullopt;
    if (h.type == UBUS_MSG_STATUS ? !tb[UBUS_ATTR_STATUS] : !tb[UBUS_ATTR_DATA])
        return std::nullopt;
    uint32_t id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
    auto obj = objects_.find(id);
    // Only the owner of the named object may answer through it; anything else is dropped.
    if (obj == objects_.end() || obj->second->owner != &c)
        return std::nullopt;
    // Only STATUS ends a tracked call; DATA frames pass without touching calls_.
    if (h.type == UBUS_MSG_STATUS)
        untrack_call(id, h.peer, h.seq);
    auto caller = clients_.find(h.peer);
    if (caller == clients_.end())
        return std::nullopt;
    // The caller sees its own seq and the object id as peer.
    send_frame(*caller->second, Header{h.type, h.seq, id}, root, fd);
    fd = -1;
    return std::nullopt;
}

std::optional<int> Broker::on_add_object(Client &c, const Header &h, struct blob_attr **tb,
                                         struct blob_attr *, int &)
{
    std::string path;
    if (tb[UBUS_ATTR_OBJPATH]) {
        path = static_cast<const char *>(blob_data(tb[UBUS_ATTR_OBJPATH]));
        // Paths are unique and an empty one is refused; with no OBJPATH at all the object is
        // anonymous.
        if (path.empty() || paths_.count(path))
            return UBUS_STATUS_INVALID_ARGUMENT;
    }
    ObjType *type = nullptr;
    bool new_type = false;
    if (tb[UBUS_ATTR_SIGNATURE]) {
        // A malformed signature gives nullptr and the object is created without a type; an unknown
        // OBJTYPE id has the same result.
        type = type_from_signature(tb[UBUS_ATTR_SIGNATURE]);
        new_type = type != nullptr;
    } else if (tb[UBUS_ATTR_OBJTYPE]) {
        auto it = types_.find(blob_get_u32(tb[UBUS_ATTR_OBJTYPE]));
        type = it == types_.end() ? nullptr : it->second.get();
    }
    // A listed object must be describable in one message.
    if (type && !path.empty() && lookup_entry_len(path, type->signature.size()) > UBUS_MAX_MSGLEN) {
        // A type created for this request has no references yet, so it is removed again.
        if (new_type)
            types_.erase(type->id);
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    Object *obj = create_object(c, path, type);
    blob_buf_init(&buf_, 0);
    blob_put_int32(&buf_, UBUS_ATTR_OBJID, obj->id);
    // OBJTYPE is returned only for a new type, giving the id that later objects can name through
    // OBJTYPE.
    if (new_type)
        blob_put_int32(&buf_, UBUS_ATTR_OBJTYPE, type->id);
    send_frame(c, Header{UBUS_MSG_DATA, h.seq, h.peer}, buf_.head);
    return UBUS_STATUS_OK;
}

std::optional<int> Broker::on_remove_object(Client &c, const Header &h, struct blob_attr **tb,
                                            struct blob_attr *, int &)
{
    if (!tb[UBUS_ATTR_OBJID])
        return UBUS_STATUS_INVALID_ARGUMENT;
    auto it = objects_.find(blob_get_u32(tb[UBUS_ATTR_OBJID]));
    if (it == objects_.end())
        return UBUS_STATUS_NOT_FOUND;
    Object *obj = it->second.get();
    // Only the owner may remove an object.
    if (obj->owner != &c)
        return UBUS_STATUS_PERMISSION_DENIED;
    uint32_t id = obj->id;
    // Read before destroy_object, which frees the type when this was its last object; the reply
    // then names that type id.
    uint32_t type_id = obj->type ? obj->type->id : 0;
    bool last = destroy_object(obj);
    blob_buf_init(&buf_, 0);
    blob_put_int32(&buf_, UBUS_ATTR_OBJID, id);
    if (last)
        blob_put_int32(&buf_, UBUS_ATTR_OBJTYPE, type_id);
    send_frame(c, Header{UBUS_MSG_DATA, h.seq, h.peer}, buf_.head);
    return UBUS_STATUS_OK;
}

} // namespace ubusd
