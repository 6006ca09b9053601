/*
 * Starts and supervises child processes for tests and finds loopback ports and Unix sockets to
 * connect them. Child forks, puts the child in its own process group, redirects its standard
 * streams, and optionally prefixes the command with the words of TEST_EMULATOR. running() reaps
 * the child once and caches its status, which wait(), stop() and the destructor build on. run()
 * wraps a Child for one-shot commands whose output lands in files under a TempDir.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testsupport
{
namespace
{

// Splits TEST_EMULATOR on whitespace; unset or empty yields no words.
std::vector<std::string> emulator_words()
{
    std::vector<std::string> words;
    const char *emulator = std::getenv("TEST_EMULATOR");
    std::istringstream in(emulator ? emulator : "");
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

int open_output(const std::string &path)
{
    // An empty path discards output; appending keeps what a file already holds.
    return open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
}

// In the child between fork and exec.
[[noreturn]] void exec_child(std::vector<std::string> args, const ChildSpec &spec, int stdin_fd)
{
    // A group of its own lets stop() signal the child and everything it starts with one
    // kill(-pid).
    setpgid(0, 0);
    const int in_fd = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
    const int out_fd = open_output(spec.stdout_path);
    const int err_fd = open_output(spec.stderr_path);
    // 126 marks a descriptor that could not be opened, 127 an execvp that returned.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0)
        _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // putenv keeps the pointer itself; the strings in spec stay alive until execvp replaces the
    // image.
    for (const std::string &item : spec.env)
        putenv(const_cast<char *>(item.c_str()));
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

} // namespace

Child::Child(const ChildSpec &spec)
{
    // With TEST_EMULATOR "emu -a" and argv {"prog", "-x"}, args becomes {"emu", "-a", "prog",
    // "-x"}.
    std::vector<std::string> args = spec.emulate ? emulator_words() : std::vector<std::string>{};
    args.insert(args.end(), spec.argv.begin(), spec.argv.end());
    int pipe_fds[2] = {-1, -1};
    // O_CLOEXEC keeps the write end out of the program; dup2 onto 0 drops the flag, so only the
    // read end survives exec as standard input.
    if (spec.stdin_pipe && pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0)
        exec_child(args, spec, pipe_fds[0]);
    // Set on both sides of the fork, so that a signal sent right away
    // reaches the group.
    setpgid(pid_, pid_);
    // The parent's read end must go, or the child would never see end of file.
    if (spec.stdin_pipe) {
        close(pipe_fds[0]);
        stdin_fd_ = pipe_fds[1];
    }
}

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             const std::string &stdout_path, const std::string &stderr_path, bool emulate)
    : Child(ChildSpec{argv, env, stdout_path, stderr_path, false, emulate})
{
}

Child::~Child()
{
    // Closing standard input first lets a child that reads it finish on end of file.
    if (stdin_fd_ >= 0)
        close(stdin_fd_);
    if (running())
        stop(SIGKILL);
}

bool Child::running()
{
    // status_ becomes non-negative once the child is reaped, and waitpid can reap it only once.
    if (pid_ < 0 || status_ >= 0)
        return false;
    int status = 0;
    const pid_t result = waitpid(pid_, &status, WNOHANG);
    if (result == 0)
        return true;
    // A normal exit keeps its code; a signal gives 128 plus its number, e.g. SIGKILL (9) gives
    // 137. A waitpid failure gives 255.
    if (result == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else
        status_ = 255;
    return false;
}

int Child::wait(int timeout_ms)
{
    wait_until([this] { return !running(); }, timeout_ms);
    // -1 means the child is still running after the timeout.
    return running() ? -1 : status_;
}

int Child::stop(int signal, int timeout_ms)
{
    if (!running())
        return status_;
    // The negative pid reaches the whole group. If the child outlives timeout_ms, SIGKILL follows
    // with 10 seconds to die, and -1 is returned if even that fails.
    kill(-pid_, signal);
    const int status = wait(timeout_ms);
    if (status >= 0)
        return status;
    kill(-pid_, SIGKILL);
    return wait(10000);
}

void Child::write_stdin(const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // Loops over partial writes and retries on EINTR; any other failure, or zero bytes
        // written, throws.
        const ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("write to child failed");
        done += static_cast<std::size_t>(n);
    }
}

double Child::cpu_seconds() const
{
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses; utime and stime are the
    // 14th and 15th fields of the whole line.
    const std::size_t close = content.rfind(')');
    // The last ')' is searched because the command name may itself contain spaces or parentheses;
    // an unreadable file yields 0.
    if (close == std::string::npos)
        return 0;
    // Skipping ") " makes the first field read the state, the third field of the line.
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    // Ticks become seconds, e.g. 250 ticks at 100 ticks a second give 2.5.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

RunResult run(const TempDir &dir, const std::vector<std::string> &argv,
              const std::vector<std::string> &env, int timeout_ms)
{
    // The counter gives each call of the process its own files: run1.out, run2.out and so on.
    static int serial;
    const std::string base = dir.file("run" + std::to_string(++serial));
    RunResult result;
    {
        Child child(argv, env, base + ".out", base + ".err");
        result.status = child.wait(timeout_ms);
        if (result.status < 0)
            child.stop(SIGKILL);
    }
    result.out = read_file(base + ".out");
    result.err = read_file(base + ".err");
    return result;
}

int free_port()
{
    // Binding port 0 lets the kernel choose a port, which getsockname then reports. The socket is
    // closed, so the number is returned without being held.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

ReservedPort::ReservedPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    const int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The socket stays bound until destruction. SO_REUSEADDR lets another socket that also sets it
    // bind the same port while this one is not listening.
    if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        if (fd_ >= 0)
            close(fd_);
        throw std::runtime_error("no port to reserve");
    }
    port_ = ntohs(addr.sin_port);
}

ReservedPort::~ReservedPort()
{
    close(fd_);
}

std::unique_ptr<Child> start_ubusd(const std::string &program, const std::string &socket,
                                   const std::string &stdout_path, const std::string &stderr_path,
                                   bool emulate)
{
    // Removing a leftover socket file lets the daemon bind the path, and the wait below succeeds
    // only once the new daemon listens.
    unlink(socket.c_str());
    auto ubusd = std::make_unique<Child>(ChildSpec{.argv = {program, "-s", socket},
                                                   .env = {},
                                                   .stdout_path = stdout_path,
                                                   .stderr_path = stderr_path,
                                                   .stdin_pipe = false,
                                                   .emulate = emulate});
    // On timeout the returned nullptr destroys the Child, whose destructor sends SIGKILL.
    if (!wait_until([&] { return unix_socket_accepts(socket); }, 20000))
        return nullptr;
    return ubusd;
}

bool unix_socket_accepts(const std::string &path)
{
    sockaddr_un addr{};
    // sun_path needs room for the terminating zero, which the zeroed addr supplies.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // connect succeeds only while something listens on the path.
    const bool accepted = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return accepted;
}

} // namespace testsupport
