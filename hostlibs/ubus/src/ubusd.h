// ubusd: the ubus broker. One Broker owns the listening socket, the clients,
// the objects and their types; everything runs on the uloop thread.
#pragma once

#include "ubusd_txq.h"
#include "ubusmsg.h"

extern "C" {
#include <libubox/blob.h>
#include <libubox/uloop.h>
}

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace ubusd
{

// A client whose send queue would need more memory than this is not
// reading: it is dropped.
constexpr size_t kTxQueueLimit = 8 * UBUS_MAX_MSGLEN;
// A listing of many objects waits while the lister has this much unsent.
constexpr size_t kLookupPause = 256 * 1024;
// Connections taken per wake-up of the listening socket: the clients already
// in get their turn between batches, so a flood of connections cannot pile up
// thousands of half-served clients.
constexpr int kAcceptBatch = 32;
// Out of descriptors, accepting is retried this often (and whenever a client
// leaves).
constexpr int kAcceptRetryMs = 500;
// Once clients that held this much in all have gone, the allocator is asked
// to return its free memory to the system.
constexpr size_t kReleaseAfter = 1024 * 1024;
// What a client costs beyond the buffers it holds: its record, the empty
// bookkeeping of its queue and its entries in the broker's tables.
constexpr size_t kClientRecordCost = 2048;
// Calls in flight that the broker remembers so that it can answer them when
// the callee goes away.
constexpr size_t kMaxTrackedCalls = 65536;
// Bytes taken by one read, into the inbox all clients share.
constexpr size_t kRxChunk = 65536;
constexpr size_t kFrameHead = sizeof(struct ubus_msghdr) + sizeof(struct blob_attr);

class Broker;

// Header fields in host byte order.
struct Header {
    uint8_t type;
    uint16_t seq;
    uint32_t peer;
};

// A LOOKUP of every object or of a prefix, sent a few entries at a time.
struct LookupWalk {
    Header h;           // of the request; the replies echo it
    std::string prefix; // "" for every object
    std::string next;   // first path not sent yet
    bool found = false; // some path matched
    bool every = false; // no path was given: an empty list is no error
};

struct Client {
    // uloop hands back the watch; self finds the client again.
    struct Watch {
        struct uloop_fd ufd;
        Client *self;
        Broker *broker;
    } watch{};

    uint32_t id = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user;
    std::string group;

    // Bytes read and not handled yet: the start of a frame that is still
    // arriving, or frames waiting behind a listing. Empty (and holding no
    // memory) for a client between requests, which is nearly every client.
    std::vector<unsigned char> rx;
    // The fds that came with unhandled bytes, each with the offset of the
    // read that brought it (the start of its frame), counted from the first
    // unhandled byte.
    std::vector<std::pair<size_t, int>> rx_fds;

    TxQueue txq;
    // A listing in progress: until it ends nothing more is read from the
    // client, so that its requests are answered in order.
    std::optional<LookupWalk> walk;

    std::vector<uint32_t> objects; // ids of the objects this client owns
    bool dead = false;
    bool flush_pending = false; // queued frames go out when the event is done

    explicit Client(BlockPool &pool) : txq(pool) {}
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    ~Client();
};

struct ObjType {
    uint32_t id = 0;
    std::vector<unsigned char> signature; // the whole SIGNATURE attribute
    unsigned refs = 0;
};

struct Object {
    uint32_t id = 0;
    std::string path; // empty: anonymous
    ObjType *type = nullptr;
    Client *owner = nullptr;
};

// Peers of another user are refused unless they are root.
bool peer_allowed(uid_t peer_uid, uid_t own_uid);

// Lets the allocator give free heap memory back to the system.
void release_free_memory();

// Creates the listening socket (mode 0660, directory created if missing).
// Returns the fd, or -1 with a message in *err.
int open_listen_socket(const char *path, std::string *err);

class Broker
{
  public:
    // uloop hands these back; self finds the broker again.
    struct Listener {
        struct uloop_fd ufd;
        Broker *self;
    };
    struct Timer {
        struct uloop_timeout t;
        Broker *self;
    };

    Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;
    ~Broker();

    // Takes ownership of the listening socket and starts accepting.
    void start(int listen_fd);

    // --- client I/O (ubusd_client.cpp)
    void accept_clients();
    void client_event(Client &c, unsigned int events);
    void handle_client_event(Client &c, unsigned int events);
    void send_frame(Client &c, const Header &h, const struct blob_attr *root, int fd = -1);
    void send_status(Client &c, const Header &h, int status);
    void drop_client(Client &c);
    void reap_dead();
    void resume_accepting();

  private:
    using Handler = std::optional<int> (Broker::*)(Client &, const Header &, struct blob_attr **,
                                                   struct blob_attr *, int &);

    // client I/O
    enum class ReadResult { Filled, Drained, Failed };
    // One read into the inbox; *fresh is the number of bytes it brought.
    ReadResult read_more(Client &c, size_t *fresh);
    bool finish_walk(Client &c);
    // Handles c's unhandled bytes followed by the first fresh bytes of the
    // inbox; what is left over is kept in c.rx.
    bool take_pending(Client &c, size_t fresh);
    bool take_frames(Client &c, unsigned char *data, size_t len);
    void keep_unhandled(Client &c, unsigned char *data, size_t off, size_t len);
    void note_released(size_t bytes);
    int take_fd(Client &c, size_t off, size_t len);
    void flush_queue(Client &c);
    void flush_dirty();
    void kill_later(Client &c);
    void watch_client(Client &c);
    Client *register_client(int fd);
    void pause_accepting();

    // protocol (ubusd_proto.cpp)
    std::optional<int> on_ping(Client &, const Header &, struct blob_attr **, struct blob_attr *,
                               int &);
    std::optional<int> on_lookup(Client &, const Header &, struct blob_attr **, struct blob_attr *,
                                 int &);
    std::optional<int> on_invoke(Client &, const Header &, struct blob_attr **, struct blob_attr *,
                                 int &);
    std::optional<int> on_add_object(Client &, const Header &, struct blob_attr **,
                                     struct blob_attr *, int &);
    std::optional<int> on_remove_object(Client &, const Header &, struct blob_attr **,
                                        struct blob_attr *, int &);
    std::optional<int> on_response(Client &, const Header &, struct blob_attr **,
                                   struct blob_attr *, int &);
    std::optional<int> on_unsupported(Client &, const Header &, struct blob_attr **,
                                      struct blob_attr *, int &);
    std::optional<int> on_invalid(Client &, const Header &, struct blob_attr **, struct blob_attr *,
                                  int &);
    void dispatch(Client &c, const Header &h, struct blob_attr *root, int &fd);
    void send_lookup_entry(Client &c, const Header &h, const Object &obj);
    // Sends entries until the walk ends (then the STATUS) or the queue is
    // full enough to wait.
    void continue_lookup(Client &c);

    // objects (ubusd_obj.cpp)
    uint32_t new_id(int tree) const;
    ObjType *type_from_signature(struct blob_attr *sig);
    Object *create_object(Client &owner, const std::string &path, ObjType *type);
    // Returns true if this was the last object of its type.
    bool destroy_object(Object *obj);
    void track_call(uint32_t obj, uint32_t caller, uint16_t seq);
    void untrack_call(uint32_t obj, uint32_t caller, uint16_t seq);
    void forget_caller(uint32_t caller);

    BlockPool blocks_; // before the clients: their queues give blocks back
    Listener listener_{};
    bool accepting_ = false;
    Timer reaper_{};
    Timer accept_retry_{};

    struct blob_buf buf_ {
    };
    // Where every read lands; a client keeps only the bytes it cannot hand
    // on yet, so an idle client holds no receive buffer.
    std::vector<unsigned char> inbox_;
    size_t released_ = 0; // estimated bytes freed since the allocator last gave memory back
    std::unordered_map<uint32_t, std::unique_ptr<Client>> clients_;
    std::unordered_map<uint32_t, std::unique_ptr<Object>> objects_;
    std::map<std::string, Object *> paths_;
    std::unordered_map<uint32_t, std::unique_ptr<ObjType>> types_;
    // (object id, caller id, seq) of calls forwarded and not yet answered
    std::set<std::tuple<uint32_t, uint32_t, uint16_t>> calls_;
    std::vector<uint32_t> dead_;
    std::vector<uint32_t> dirty_; // clients with frames to send
};

} // namespace ubusd
