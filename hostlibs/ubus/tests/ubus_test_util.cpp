/*
 * Plumbing for the ubus tests: it starts child processes through an optional emulator prefix,
 * opens Unix-socket connections, builds raw frames and converts bytes to and from hex, and runs
 * programs while capturing their output. Broker spawns ubusd and keeps trying to connect until a
 * connection succeeds. RawClient reads the broker's first frame as HELLO and takes its client id
 * from the peer field of that frame. run() reads the child's stdout and stderr until both close,
 * and meanwhile can dispatch events for a ubus context so that a child calling back into that
 * context gets its reply. Frame lengths come from the low 24 bits of the root attribute's header
 * word, at bytes 9 to 11.
 */
#include "ubus_test_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// Every child gets this process's whole environment, so PATH and TEST_EMULATOR reach it too.
extern char **environ;

namespace ubus_test
{
namespace
{

// In a cross build the programs under test run through the emulator whose
// words $TEST_EMULATOR holds (doc/router.md); posix_spawnp finds it on PATH.
std::vector<std::string> emulated(const std::vector<std::string> &argv)
{
    std::vector<std::string> out;
    const char *emulator = getenv("TEST_EMULATOR");
    std::istringstream words(emulator ? emulator : "");
    // Words are split on whitespace with no quoting. For example, "emu -x" with argv {a} gives
    // emu, -x, a, and an unset or empty variable leaves argv unchanged.
    for (std::string word; words >> word;)
        out.push_back(word);
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// The pointers point into the strings of args, so args must outlive the result and must not change
// while it is used. The trailing nullptr ends the list, as exec-style calls need.
std::vector<char *> c_argv(std::vector<std::string> &args)
{
    std::vector<char *> out;
    for (auto &arg : args)
        out.push_back(arg.data());
    out.push_back(nullptr);
    return out;
}

// A monotonic clock keeps deadlines from moving when the wall clock changes. For example, 3 s and
// 250000000 ns gives 3250.
int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads exactly len bytes before the deadline. The time left is recomputed before each poll, so
// one deadline covers all partial reads. It returns false on timeout, a poll error, EOF or a read
// error.
bool read_full(int fd, uint8_t *buf, size_t len, int64_t deadline)
{
    size_t got = 0;
    while (got < len) {
        struct pollfd p = {fd, POLLIN, 0};
        int left = static_cast<int>(deadline - now_ms());
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        ssize_t n = read(fd, buf + got, len - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Called by nftw for each entry. Failed removals are ignored, and returning 0 keeps the walk
// going.
int rm_entry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

} // namespace

// SOCK_CLOEXEC keeps this descriptor out of spawned children. A path longer than sun_path is cut
// short by snprintf.
int connect_unix(const std::string &path)
{
    struct sockaddr_un sun {
    };
    sun.sun_family = AF_UNIX;
    snprintf(sun.sun_path, sizeof(sun.sun_path), "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof(sun)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TempDir::TempDir()
{
    // mkdtemp fills in the XXXXXX in place, so the template has to be a writable array. If it
    // fails, path_ stays empty and the destructor removes nothing.
    char tmpl[] = "/tmp/ubus-test-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    path_ = dir ? dir : "";
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a directory's contents before the directory itself, so remove() only meets
    // directories that are already empty. FTW_PHYS removes symlinks themselves instead of
    // following them.
    if (!path_.empty())
        nftw(path_.c_str(), rm_entry, 8, FTW_DEPTH | FTW_PHYS);
}

Broker::Broker(const std::string &socket) : socket_(socket)
{
    start();
}

Broker::~Broker()
{
    stop();
}

// No file actions are given, so the child shares this process's stdio. posix_spawnp looks up
// argv[0] on PATH, and in a cross build that is the emulator's first word.
pid_t spawn(const std::vector<std::string> &words)
{
    std::vector<std::string> args = emulated(words);
    std::vector<char *> argv = c_argv(args);
    pid_t pid;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void Broker::start()
{
    pid_ = spawn({UBUSD_PATH, "-s", socket_});
    // Ready once it accepts a connection.
    for (int i = 0; i < 500; i++) {
        int fd = connect_unix(socket_);
        if (fd >= 0) {
            close(fd);
            return;
        }
        // 500 attempts 10 ms apart give ubusd about five seconds to come up. Each probe connection
        // is closed right away.
        usleep(10000);
    }
    // ADD_FAILURE marks the test failed but lets it go on.
    ADD_FAILURE() << "ubusd did not come up";
}

int Broker::stop()
{
    // pid_ is reset after the wait below, so a second stop(), or the destructor after an explicit
    // stop(), returns -1 without sending a signal.
    if (pid_ < 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child killed by a signal rather than exiting gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Broker::running() const
{
    if (pid_ < 0)
        return false;
    int status;
    // WNOHANG returns 0 only while the child is still running. Exit or an error both count as not
    // running.
    return waitpid(pid_, &status, WNOHANG) == 0;
}

Ctx connect(const std::string &socket)
{
    // If ubus_connect fails, the Ctx holds null. unique_ptr never calls its deleter on null.
    return Ctx(ubus_connect(socket.c_str()));
}

bool pump(struct ubus_context *ctx, int timeout_ms)
{
    struct pollfd p = {ctx->sock.fd, POLLIN, 0};
    // The fd is checked before poll is reached, so a context whose connection was lost returns
    // false at once.
    if (ctx->sock.fd < 0 || poll(&p, 1, timeout_ms) <= 0)
        return false;
    ubus_handle_event(ctx);
    return true;
}

// The 8-byte header is version 0, the type, the 16-bit seq and the 32-bit peer, both big-endian;
// for example, seq 0x0102 becomes 01 02. The root is appended unchanged, so the caller provides
// its length word.
std::vector<uint8_t> frame(uint8_t type, uint16_t seq, uint32_t peer,
                           const std::vector<uint8_t> &root)
{
    std::vector<uint8_t> f = {0,
                              type,
                              static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(peer >> 24),
                              static_cast<uint8_t>(peer >> 16),
                              static_cast<uint8_t>(peer >> 8),
                              static_cast<uint8_t>(peer)};
    f.insert(f.end(), root.begin(), root.end());
    return f;
}

std::vector<uint8_t> hex(const char *text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (const char *p = text; *p; p++)
        if (isxdigit(static_cast<unsigned char>(*p)))
            digits += *p;
    // Every non-hex character was dropped above, so spaces and '|' act only as separators. An odd
    // last digit is ignored: "0a b" becomes digits "0ab" and gives the single byte 0x0a.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        // buf holds two digits, a space and the NUL. For example, {0x0a, 0xff} becomes "0a ff"
        // once the trailing space is removed. Comparing these strings makes gtest print readable
        // byte diffs.
        snprintf(buf, sizeof(buf), "%02x ", b);
        s += buf;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

RawClient::RawClient(const std::string &socket)
{
    fd_ = connect_unix(socket);
    if (fd_ < 0) {
        ADD_FAILURE() << "connect failed";
        return;
    }
    // If no HELLO arrives in time, hello_ is empty and id_ stays 0.
    hello_ = read_frame();
    if (hello_.size() >= 8)
        id_ = (uint32_t{hello_[4]} << 24) | (uint32_t{hello_[5]} << 16) |
              (uint32_t{hello_[6]} << 8) | hello_[7];
}

RawClient::~RawClient()
{
    if (fd_ >= 0)
        close(fd_);
}

bool RawClient::send(const std::vector<uint8_t> &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a peer that has closed into a send error instead of a SIGPIPE that
        // would kill the test process.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

std::vector<uint8_t> RawClient::read_frame(int timeout_ms)
{
    int64_t deadline = now_ms() + timeout_ms;
    std::vector<uint8_t> f(12);
    if (!read_full(fd_, f.data(), 12, deadline))
        return {};
    // raw counts the root including its own 4-byte header, so the frame is 8 + raw bytes and raw -
    // 4 of them are still unread. For example, a length word of 0x0000000c gives a 20-byte frame
    // with 8 more bytes to read. Both reads share one deadline.
    uint32_t raw = (uint32_t{f[9]} << 16) | (uint32_t{f[10]} << 8) | f[11];
    if (raw < 4)
        return f;
    f.resize(8 + raw);
    if (!read_full(fd_, f.data() + 12, raw - 4, deadline))
        return {};
    return f;
}

// Any frames that arrive before the close are read and thrown away. The result is false on timeout
// or on an error other than ECONNRESET.
bool RawClient::closed_by_peer(int timeout_ms)
{
    int64_t deadline = now_ms() + timeout_ms;
    uint8_t buf[4096];
    for (;;) {
        struct pollfd p = {fd_, POLLIN, 0};
        int left = static_cast<int>(deadline - now_ms());
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        ssize_t n = read(fd_, buf, sizeof(buf));
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

RunResult run(const std::string &prog, const std::vector<std::string> &args,
              struct ubus_context *owner, int timeout_ms, bool tty_stderr)
{
    RunResult res;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC))
        return res;
    if (tty_stderr) {
        struct termios raw;
        // The pty gives the child a terminal on stderr. Raw mode turns off output processing, so
        // the bytes captured are the bytes written.
        if (openpty(&err[0], &err[1], nullptr, nullptr, nullptr))
            return res;
        tcgetattr(err[1], &raw);
        cfmakeraw(&raw);
        tcsetattr(err[1], TCSANOW, &raw);
        // Both pty ends are close-on-exec. dup2 gives the child a fresh fd 2 without that flag, so
        // only fds 1 and 2 reach it.
        fcntl(err[0], F_SETFD, FD_CLOEXEC);
        fcntl(err[1], F_SETFD, FD_CLOEXEC);
    } else if (pipe2(err, O_CLOEXEC)) {
        return res;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> words = {prog};
    words.insert(words.end(), args.begin(), args.end());
    words = emulated(words);
    std::vector<char *> argv = c_argv(words);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write ends, or reading would never see EOF after the child exits. A
    // pty master whose slave has closed reports an error instead of 0, and that also counts as
    // closed below.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return res;
    }
    int64_t deadline = now_ms() + timeout_ms;
    bool out_open = true, err_open = true;
    while ((out_open || err_open) && now_ms() < deadline) {
        // poll skips an fd of -1, so with no owner the third slot does nothing. The 50 ms wait
        // lets the deadline be checked often.
        struct pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {-1, POLLIN, 0}};
        if (owner)
            p[2].fd = owner->sock.fd;
        if (poll(p, 3, 50) <= 0)
            continue;
        char buf[4096];
        for (int i = 0; i < 2; i++) {
            // POLLHUP is included so that a hangup with no data left still leads to a read that
            // marks the stream closed.
            if (!(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t n = read(p[i].fd, buf, sizeof(buf));
            if (n <= 0)
                (i == 0 ? out_open : err_open) = false;
            else
                (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(n));
        }
        // Serving owner here means a child that calls an object on owner gets its reply. Without
        // this, the child would block until the timeout.
        if (owner && (p[2].revents & POLLIN))
            ubus_handle_event(owner);
    }
    close(out[0]);
    close(err[0]);
    // A child that has not closed both streams by the deadline is killed, so the blocking waitpid
    // below always returns.
    if (out_open || err_open)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    res.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return res;
}

} // namespace ubus_test
