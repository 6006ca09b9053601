#include "tcp_link.h"

#include "link_stats.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

const char *link_server;
int link_port;
std::atomic<int> link_socket{-1};
std::atomic<int> link_connected{0};

namespace
{

// One read takes at most this many bytes; data sent faster is printed in chunks of this size.
constexpr size_t receive_buffer_size = 1024;

int new_link_socket()
{
    return socket(AF_INET, SOCK_STREAM, 0);
}

// The address is not resolved: a text that is not a dotted IPv4 address gives 255.255.255.255,
// to which no connection succeeds. The port keeps its low 16 bits. Without a configured
// server there is no address at all and every attempt fails.
bool build_server_address(sockaddr_in &addr)
{
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(link_port));
    if (!link_server)
        return false;
    addr.sin_addr.s_addr = inet_addr(link_server);
    return true;
}

// A read of a full buffer has no terminating zero: print exactly the bytes read, up to the
// first zero byte among them.
void print_received(char *buf, ssize_t len)
{
    printf("received msg is %.*s\n", static_cast<int>(len), buf);
    memset(buf, 0, receive_buffer_size);
}

void try_connect(const sockaddr_in &addr, bool have_address)
{
    int fd = link_socket.load();
    if (have_address && connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
        puts("connected to the server..");
        link_connected.store(1);
        link_stats.add(LinkCounter::connects);
        return;
    }
    puts("connection with the server failed...");
    if (link_connected.load() == 1)
        link_stats.add(LinkCounter::disconnects);
    // Clear the flag first, so that the method handler stops writing before the socket goes.
    link_connected.store(0);
    close(fd);
    link_socket.store(new_link_socket());
}

} // namespace

void *tcp_link_run(void *)
{
    int fd = new_link_socket();
    link_socket.store(fd);
    if (fd == -1) {
        puts("socket creation failed...");
        exit(0);
    }
    tcp_link_loop();
}

void tcp_link_loop()
{
    char buf[receive_buffer_size] = {};
    puts("Socket successfully created..");
    sockaddr_in addr;
    bool have_address = build_server_address(addr);
    for (;;) {
        // Blocking: on an unconnected socket the read fails at once, on a connected one it
        // waits for data or for the end of the connection.
        ssize_t len = read(link_socket.load(), buf, sizeof buf);
        if (len > 0)
            print_received(buf, len);
        else
            try_connect(addr, have_address);
        sleep(1);
    }
}
