// The broker's frame decoding: the input is the byte stream of one client.
// A broker runs in this process on a private socket; each input connects a
// new client, sends the bytes, closes its sending side and runs the event
// loop until the broker has dropped the client (what the broker sends back
// is read and thrown away). Objects the stream registers go with the client.
#include "fuzz_support.h"

#include "ubusd.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

std::string *socket_path;
ubusd::Broker *broker;

// The fuzz client's end of the connection, watched by the event loop.
uloop_fd client{};
uloop_timeout guard{};

void end_client()
{
    uloop_fd_delete(&client);
    close(client.fd);
    client.fd = -1;
    uloop_end();
}

void client_readable(uloop_fd *u, unsigned int)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = read(u->fd, buf, sizeof buf);
        if (n > 0)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        end_client(); // EOF or error: the broker let the client go
        return;
    }
}

// A broker that keeps a client whose sending side has closed would hang
// here: the loop is ended after a generous time so libFuzzer's own timeout
// reports it.
void guard_expired(uloop_timeout *)
{
    fprintf(stderr, "ubusd_frames: the broker kept a client after its end of stream\n");
    abort();
}

int connect_client()
{
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    strcpy(sun.sun_path, socket_path->c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&sun), sizeof sun) != 0)
        abort();
    return fd;
}

bool send_all(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    signal(SIGPIPE, SIG_IGN);
    uloop_init();
    socket_path = new std::string(fuzz::scratch_dir() + "/ubus.sock");
    std::string err;
    const int fd = ubusd::open_listen_socket(socket_path->c_str(), &err);
    if (fd < 0) {
        fprintf(stderr, "ubusd_frames: %s\n", err.c_str());
        abort();
    }
    broker = new ubusd::Broker();
    broker->start(fd);
    client.cb = client_readable;
    guard.cb = guard_expired;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Far below the socket buffer, so the write never waits for the broker.
    if (size > 65536)
        return 0;
    client.fd = connect_client();
    if (!send_all(client.fd, data, size))
        abort();
    shutdown(client.fd, SHUT_WR);
    fcntl(client.fd, F_SETFL, fcntl(client.fd, F_GETFL) | O_NONBLOCK);
    uloop_fd_add(&client, ULOOP_READ);
    uloop_timeout_set(&guard, 5000);
    uloop_run();
    uloop_timeout_cancel(&guard);
    if (client.fd >= 0)
        end_client();
    return 0;
}
