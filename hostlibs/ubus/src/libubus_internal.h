// Internals shared by the libubus modules.
#pragma once

#include "libubus.h"

#include <cstddef>
#include <cstdint>

// One received frame: header, the fd that came with it (or -1) and the root
// attribute, which starts at data and is blob_raw_len(root) bytes long.
struct ubus_in_msg {
    struct list_head list; // on ctx->pending while queued
    struct ubus_msghdr hdr;
    int fd;
    alignas(4) unsigned char data[];
};

namespace ubus_internal
{

// The builder libubus uses for its own messages: one per thread, released at
// thread exit. Callers' buffers are never touched.
struct blob_buf *tx_buf();

// Parses the attributes of a received root; entries with the wrong type are
// left NULL. tb must hold UBUS_ATTR_MAX entries.
void parse_attrs(struct blob_attr *root, struct blob_attr **tb);

// Frees a received frame and closes the fd it still owns.
void free_msg(ubus_in_msg *m);

// Writes one frame (header + root). fd >= 0 travels with it; the caller
// keeps ownership. Returns 0, UBUS_STATUS_INVALID_ARGUMENT (too large or not
// written) or UBUS_STATUS_CONNECTION_FAILED (no connection).
int send_msg(struct ubus_context *ctx, uint16_t seq, struct blob_attr *msg, int type, uint32_t peer,
             int fd);

// Reads and handles the frames waiting on the socket: all of them, or at
// most max_frames, or until req (if given) has its status.
void read_pending_frames(struct ubus_context *ctx, const struct ubus_request *req = nullptr,
                         int max_frames = -1);

// Socket error or EOF: closes the socket, fails outstanding requests and
// calls ctx->connection_lost.
void connection_failed(struct ubus_context *ctx);

// Runs queued INVOKEs once no synchronous wait is in progress.
void process_pending(struct ubus_context *ctx);
void schedule_pending(struct ubus_context *ctx);

// Handlers for frames by type (they take ownership of m).
void process_reply(struct ubus_context *ctx, ubus_in_msg *m);
void process_invoke(struct ubus_context *ctx, ubus_in_msg *m);

// Starts a request: fills req and sends msg. Returns 0 or a status code.
int start_request(struct ubus_context *ctx, struct ubus_request *req, struct blob_attr *msg,
                  int type, uint32_t peer, int fd);

// Fails every outstanding request after the connection is gone.
void flush_requests(struct ubus_context *ctx);

// Reads the HELLO and registers objects again on a fresh socket.
int connect_socket(struct ubus_context *ctx, const char *path);

} // namespace ubus_internal
