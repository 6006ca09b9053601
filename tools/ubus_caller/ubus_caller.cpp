// ubus_caller: calls one ubus method through libubus and prints the reply attribute by
// attribute, with its blobmsg type and payload length, so that tests can check a reply at the
// level of the message rather than of its JSON rendering.
//
//   ubus_caller [-s SOCKET] [-t SECONDS] [-n COUNT [-w MS]] OBJECT METHOD [ARGUMENT...]
//
// -n makes the same call COUNT times (default 1) on one connection, one after
// the other, and stops at the first that fails; with -w also after the first
// that took MS milliseconds or more, printing "slow N" (its number, from 1).
// An ARGUMENT is NAME=TEXT (a string) or NAME:int=NUMBER (a 32-bit integer).
// Output, one line per attribute of each reply, then the call's status:
//   reply NAME string LEN TEXT      (LEN counts the terminating zero)
//   reply NAME int32 4 NUMBER
//   reply NAME type-T LEN           (any other type)
//   status N
// (COUNT times with -n). Exit status: 0 when the call succeeded, 1 on a usage error, 2 when ubusd
// cannot be reached, 3 when the object is unknown, 4 when the call ended with a non-zero status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

extern "C" {
#include <libubus.h>
}

namespace
{

void print_reply(struct ubus_request *, int, struct blob_attr *msg)
{
    if (!msg)
        return;
    struct blob_attr *attr;
    size_t rem;
    blobmsg_for_each_attr(attr, msg, rem)
    {
        const char *name = blobmsg_name(attr);
        unsigned len = blobmsg_data_len(attr);
        switch (blobmsg_type(attr)) {
        case BLOBMSG_TYPE_STRING:
            printf("reply %s string %u %s\n", name, len, blobmsg_get_string(attr));
            break;
        case BLOBMSG_TYPE_INT32:
            printf("reply %s int32 %u %d\n", name, len, static_cast<int>(blobmsg_get_u32(attr)));
            break;
        default:
            printf("reply %s type-%d %u\n", name, blobmsg_type(attr), len);
            break;
        }
    }
}

bool add_argument(struct blob_buf *buf, char *arg)
{
    char *eq = strchr(arg, '=');
    if (!eq)
        return false;
    *eq = '\0';
    char *kind = strchr(arg, ':');
    if (kind && strcmp(kind, ":int") == 0) {
        *kind = '\0';
        blobmsg_add_u32(buf, arg, static_cast<uint32_t>(strtol(eq + 1, nullptr, 0)));
        return true;
    }
    blobmsg_add_string(buf, arg, eq + 1);
    return true;
}

long now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int usage()
{
    fputs("usage: ubus_caller [-s SOCKET] [-t SECONDS] [-n COUNT [-w MS]] OBJECT METHOD "
          "[NAME=TEXT|NAME:int=N]...\n",
          stderr);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // -s, else $UBUS_SOCKET, else libubus's default (as the daemons do).
    const char *socket_path = std::getenv("UBUS_SOCKET");
    if (socket_path && !*socket_path)
        socket_path = nullptr;
    int timeout_s = 30;
    int count = 1;
    long slow_ms = 0;
    int opt;
    while ((opt = getopt(argc, argv, "s:t:n:w:")) != -1) {
        if (opt == 's')
            socket_path = optarg;
        else if (opt == 't')
            timeout_s = atoi(optarg);
        else if (opt == 'n')
            count = atoi(optarg);
        else if (opt == 'w')
            slow_ms = atol(optarg);
        else
            return usage();
    }
    if (argc - optind < 2)
        return usage();
    const char *object = argv[optind];
    const char *method = argv[optind + 1];

    static struct blob_buf buf;
    blob_buf_init(&buf, 0);
    for (int i = optind + 2; i < argc; ++i)
        if (!add_argument(&buf, argv[i]))
            return usage();

    struct ubus_context *ctx = ubus_connect(socket_path);
    if (!ctx) {
        fputs("ubus_caller: cannot connect to ubusd\n", stderr);
        return 2;
    }
    uint32_t id = 0;
    int status = ubus_lookup_id(ctx, object, &id);
    if (status != 0) {
        fprintf(stderr, "ubus_caller: lookup of %s failed: %s\n", object, ubus_strerror(status));
        ubus_free(ctx);
        return 3;
    }
    for (int call = 1; call <= count && status == 0; ++call) {
        const long started = now_ms();
        status = ubus_invoke(ctx, id, method, buf.head, print_reply, nullptr, timeout_s * 1000);
        printf("status %d\n", status);
        if (slow_ms > 0 && now_ms() - started >= slow_ms) {
            printf("slow %d\n", call);
            break;
        }
    }
    ubus_free(ctx);
    blob_buf_free(&buf);
    return status == 0 ? 0 : 4;
}
