#include "forward_method.h"

#include "link_stats.h"
#include "tcp_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{

// The message and its CR LF; longer output is cut at 1023 bytes.
constexpr size_t forward_buffer_size = 1024;

constexpr char reply_name[] = "wirepost reply";
constexpr char reply_text[] = "Request is being proceeded!";

// Every reply is built here; reinitialised for each call, never freed. Main thread only.
struct blob_buf reply_buf;

// Completes short writes so that a forwarded line is never cut; a failed write ends it and is
// neither retried nor reported. Returns the bytes written.
size_t write_all(int fd, const char *data, size_t len)
{
    size_t written = 0;
    while (written < len) {
        ssize_t done = write(fd, data + written, len - written);
        if (done <= 0)
            break;
        written += static_cast<size_t>(done);
    }
    return written;
}

void forward_text(const char *text)
{
    char line[forward_buffer_size];
    snprintf(line, sizeof line, "%s\r\n", text);
    if (link_connected.load() != 1) {
        link_stats.add(LinkCounter::dropped_disconnected);
        return;
    }
    const size_t length = strlen(line);
    const size_t written = write_all(link_socket.load(), line, length);
    link_stats.add(LinkCounter::bytes_written, written);
    link_stats.add(written == length ? LinkCounter::messages_forwarded
                                     : LinkCounter::write_failures);
}

} // namespace

int forward_method_handler(struct ubus_context *ctx, struct ubus_object *,
                           struct ubus_request_data *req, const char *, struct blob_attr *msg)
{
    struct blob_attr *tb[FORWARD_POLICY_COUNT] = {};
    if (msg)
        blobmsg_parse(forward_policy, FORWARD_POLICY_COUNT, tb, blob_data(msg), blob_len(msg));

    printf("Receive msg from caller: ");
    if (tb[FORWARD_MSG]) {
        const char *text = blobmsg_get_string(tb[FORWARD_MSG]);
        printf("MSG='%s' \n", text);
        forward_text(text);
    }

    blob_buf_init(&reply_buf, 0);
    blobmsg_add_field(&reply_buf, BLOBMSG_TYPE_STRING, reply_name, reply_text, sizeof reply_text);
    return ubus_send_reply(ctx, req, reply_buf.head);
}
