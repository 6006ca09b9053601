/*
 * Starts test programs with posix_spawnp, prefixed by the words of $TEST_EMULATOR when set. The
 * caller's NAME=VALUE entries override the inherited environment, stdin comes from a pipe or
 * /dev/null, and stdout and stderr are truncated into files or /dev/null. A Child tracks one
 * process: exited polls without blocking and remembers the status once reaped, wait and stop build
 * on it and kill after a timeout, and the destructor kills and reaps whatever still runs. run
 * wraps a Child around a numbered pair of output files and reads them back afterwards; free_port
 * asks the kernel for an unused loopback port.
 */
#include "harness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace wptest
{

namespace
{

// An inherited entry is dropped when any extra entry has the same name, and the extras go at the
// end; with extra {"UBUS_SOCKET=/x"}, an inherited UBUS_SOCKET=/y is replaced by /x. An entry
// without '=' compares as a whole name.
std::vector<std::string> merged_environment(const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &x : extra)
            replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// In a cross build target programs run through the emulator named in $TEST_EMULATOR.
std::vector<std::string> with_emulator(const std::vector<std::string> &argv)
{
    std::vector<std::string> out;
    std::istringstream words(getenv("TEST_EMULATOR") ? getenv("TEST_EMULATOR") : "");
    for (std::string w; words >> w;)
        out.push_back(w);
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// The pointers point into v's strings, so v must stay alive and unchanged until the spawn has used
// them.
std::vector<char *> c_strings(std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (auto &s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void open_output(posix_spawn_file_actions_t *fa, int fd, const std::string &path)
{
    // O_TRUNC makes a reused path start empty.
    posix_spawn_file_actions_addopen(fa, fd, path.empty() ? "/dev/null" : path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

} // namespace

Child::Child(const ChildSpec &spec)
{
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (spec.stdin_pipe) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&fa, pipe_fds[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    open_output(&fa, STDOUT_FILENO, spec.stdout_path);
    open_output(&fa, STDERR_FILENO, spec.stderr_path);

    std::vector<std::string> args = with_emulator(spec.argv);
    std::vector<std::string> env = merged_environment(spec.env);
    auto argv = c_strings(args);
    auto envp = c_strings(env);
    // argv[0] is the emulator's first word when one is set, and posix_spawnp looks it up in PATH.
    int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its read end so that closing stdin_fd_ later gives the child end of file;
    // O_CLOEXEC keeps the write end out of the child.
    if (spec.stdin_pipe) {
        close(pipe_fds[0]);
        stdin_fd_ = pipe_fds[1];
    }
    if (rc != 0)
        throw std::runtime_error("cannot start " + spec.argv[0] + ": " + strerror(rc));
}

Child::~Child()
{
    if (stdin_fd_ >= 0)
        close(stdin_fd_);
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Child::write_stdin(const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop resumes after the bytes already
        // written.
        ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("write to child failed");
        done += static_cast<size_t>(n);
    }
}

bool Child::exited(int *status)
{
    // With WNOHANG, waitpid returns 0 while the program still runs; reaped_ keeps a reaped pid
    // from being waited for again.
    if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_)
        reaped_ = true;
    if (reaped_ && status)
        *status = status_;
    return reaped_;
}

int Child::wait(int timeout_ms)
{
    if (wait_until([this] { return exited(nullptr); }, timeout_ms))
        return status_;
    // After the timeout the program is killed and reaped at once, so no zombie remains; -1 is
    // returned, not the kill status.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
    return -1;
}

int Child::stop(int sig, int timeout_ms)
{
    // A reaped pid is not signalled, since it may already belong to another process.
    if (!exited(nullptr))
        kill(pid_, sig);
    return wait(timeout_ms);
}

std::string describe_status(int status)
{
    // -1 is the timeout marker from wait, not a kernel wait status.
    if (status == -1)
        return "timeout";
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool exited_with(int status, int code)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

RunResult run(const TempDir &dir, const std::vector<std::string> &argv,
              const std::vector<std::string> &env, int timeout_ms)
{
    // The counter gives each call its own files: run1, run2 and so on.
    static int serial;
    std::string base = dir.file("run" + std::to_string(++serial));
    RunResult result;
    {
        Child child({argv, env, base + ".out", base + ".err", false});
        result.status = child.wait(timeout_ms);
    }
    result.out = read_file(base + ".out");
    result.err = read_file(base + ".err");
    return result;
}

int free_port()
{
    // Binding port 0 lets the kernel pick a port. Once the socket is closed, another process may
    // take that port before the caller uses it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

} // namespace wptest
