// tcp_server: a scriptable TCP server, the peer of wirepost's TCP link in tests and demos.
//
//   tcp_server [-a ADDRESS] [-p PORT] [-r FILE]
//
// Listens on ADDRESS (default 127.0.0.1) and PORT (default 0: any free port) and serves one
// connection at a time; further connections wait in the backlog until the current one ends.
// Every byte received is appended to FILE (when given) before the event line is printed.
//
// Event lines on standard output, flushed one by one:
//   listening PORT     once, after bind and listen
//   accepted           a connection was accepted
//   received N         one read returned N bytes
//   peer closed        the client ended the connection
//   closed             the connection was closed by the "close" command
//   sent N             N bytes of a "send"/"fill" command went out
//   error TEXT         a command could not be carried out
//
// Commands on standard input, one per line:
//   send TEXT          send TEXT; the escapes \r \n \t \\ \0 and \xHH are understood
//   fill N [CHAR]      send N bytes: CHAR repeated, or the letters a..z cycling
//   close              close the current connection and go on accepting
//   quit               end the program (so does the end of standard input)
//
// Exit status: 0 after quit, 2 when the address cannot be bound (e.g. the port is in use).
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

struct Server {
    int listen_fd = -1;
    int conn_fd = -1;
    int record_fd = -1;
    std::string pending_input;
    bool quit = false;
};

// Event lines are flushed at once: the test reading them waits for each.
__attribute__((format(printf, 1, 2))) void event(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    fflush(stdout);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        switch (e) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case 'x':
            if (i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
                out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
                i += 2;
            } else {
                out += "\\x";
            }
            break;
        default:
            out += e;
            break;
        }
    }
    return out;
}

void send_bytes(Server &s, const std::string &data)
{
    if (s.conn_fd < 0) {
        event("error not connected\n");
        return;
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(s.conn_fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            event("error %s\n", strerror(errno));
            return;
        }
        done += static_cast<size_t>(n);
    }
    event("sent %zu\n", done);
}

std::string fill_pattern(const char *args)
{
    char *end = nullptr;
    long count = strtol(args, &end, 10);
    if (count < 0)
        count = 0;
    while (*end == ' ')
        ++end;
    std::string data;
    for (long i = 0; i < count; ++i)
        data += *end ? *end : static_cast<char>('a' + i % 26);
    return data;
}

void close_connection(Server &s)
{
    if (s.conn_fd >= 0)
        close(s.conn_fd);
    s.conn_fd = -1;
}

void run_command(Server &s, const std::string &line)
{
    if (line.rfind("send ", 0) == 0) {
        send_bytes(s, unescape(line.substr(5)));
    } else if (line.rfind("fill ", 0) == 0) {
        send_bytes(s, fill_pattern(line.c_str() + 5));
    } else if (line == "close") {
        close_connection(s);
        event("closed\n");
    } else if (line == "quit") {
        s.quit = true;
    } else if (!line.empty()) {
        event("error unknown command %s\n", line.c_str());
    }
}

void read_commands(Server &s)
{
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        s.quit = true;
        return;
    }
    s.pending_input.append(buf, static_cast<size_t>(n));
    size_t eol;
    while (!s.quit && (eol = s.pending_input.find('\n')) != std::string::npos) {
        std::string line = s.pending_input.substr(0, eol);
        s.pending_input.erase(0, eol + 1);
        run_command(s, line);
    }
}

void record(Server &s, const char *data, size_t len)
{
    if (s.record_fd < 0)
        return;
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(s.record_fd, data + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void read_connection(Server &s)
{
    char buf[65536];
    ssize_t n = read(s.conn_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        close_connection(s);
        event("peer closed\n");
        return;
    }
    record(s, buf, static_cast<size_t>(n));
    event("received %zd\n", n);
}

void accept_connection(Server &s)
{
    int fd = accept(s.listen_fd, nullptr, nullptr);
    if (fd < 0)
        return;
    s.conn_fd = fd;
    event("accepted\n");
}

int open_listener(const char *address, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        fprintf(stderr, "tcp_server: cannot listen on %s:%d: %s\n", address, port, strerror(errno));
        close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    event("listening %u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
    return fd;
}

void serve(Server &s)
{
    while (!s.quit) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {-1, POLLIN, 0}};
        fds[1].fd = s.conn_fd >= 0 ? s.conn_fd : s.listen_fd;
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents) {
            if (s.conn_fd >= 0)
                read_connection(s);
            else
                accept_connection(s);
        }
        if (fds[0].revents)
            read_commands(s);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *address = "127.0.0.1";
    const char *record_path = nullptr;
    int port = 0;
    int opt;
    while ((opt = getopt(argc, argv, "a:p:r:")) != -1) {
        switch (opt) {
        case 'a':
            address = optarg;
            break;
        case 'p':
            port = atoi(optarg);
            break;
        case 'r':
            record_path = optarg;
            break;
        default:
            fprintf(stderr, "usage: tcp_server [-a ADDRESS] [-p PORT] [-r FILE]\n"
                            "Serves one connection at a time; takes the commands send, fill,\n"
                            "close and quit on standard input and ends when it closes (keep it\n"
                            "open, e.g. with: sleep infinity | tcp_server -p 5000).\n");
            return 1;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    Server s;
    if (record_path) {
        s.record_fd = open(record_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (s.record_fd < 0) {
            fprintf(stderr, "tcp_server: cannot open %s: %s\n", record_path, strerror(errno));
            return 1;
        }
    }
    s.listen_fd = open_listener(address, port);
    if (s.listen_fd < 0)
        return 2;
    serve(s);
    close_connection(s);
    close(s.listen_fd);
    if (s.record_fd >= 0)
        close(s.record_fd);
    return 0;
}
