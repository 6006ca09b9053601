/*
 * Starts programs as child processes for the tests and follows them until they end. The
 * constructor forks, and the child runs exec_child: standard input comes from /dev/null, standard
 * output and error are appended to the given files, the extra environment items are added and the
 * program replaces the child, optionally behind the words of TEST_EMULATOR. The parent keeps the
 * pid and caches the decoded status once running() has reaped the child; wait and stop build on
 * that, and stop signals the child's whole process group. cpu_seconds reads the child's /proc stat
 * line.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace
{

// Splits TEST_EMULATOR on whitespace, so "runner -x" gives {"runner", "-x"}; an unset or blank
// variable gives no words and the program runs directly.
std::vector<std::string> emulator_words()
{
    std::vector<std::string> words;
    const char *emulator = std::getenv("TEST_EMULATOR");
    std::istringstream in(emulator ? emulator : "");
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Runs only in the forked child and never returns; args is a copy because execvp needs non-const
// char pointers into its strings.
[[noreturn]] void exec_child(std::vector<std::string> args, const std::vector<std::string> &env,
                             const std::string &out, const std::string &err)
{
    setpgid(0, 0);
    const int in_fd = open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Exit code 126 marks a redirection file that could not be opened, apart from 127 for a failed
    // exec; _exit skips atexit handlers and does not flush the stdio buffers inherited through
    // fork.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0)
        _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // putenv stores the pointer itself rather than a copy, so each string in env must stay alive
    // until execvp replaces the process.
    for (const std::string &item : env)
        putenv(const_cast<char *>(item.c_str()));
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

} // namespace

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             const std::string &stdout_path, const std::string &stderr_path, bool emulate)
{
    std::vector<std::string> args = emulate ? emulator_words() : std::vector<std::string>{};
    args.insert(args.end(), argv.begin(), argv.end());
    // A failed fork throws before any child exists, and no destructor runs for an object whose
    // constructor threw.
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0)
        exec_child(args, env, stdout_path, stderr_path);
    // Each child leads a process group of its own (set on both sides of the
    // fork, so a signal sent right away reaches it), so that stopping it also
    // stops what it started, e.g. the programs of a shell pipeline.
    setpgid(pid_, pid_);
}

Child::~Child()
{
    if (running())
        stop(SIGKILL);
}

// Reaps at most once: after status_ is set, waitpid is not called again. A child killed by a
// signal reads as 128 plus the signal, e.g. SIGTERM (15) gives 143; any other waitpid result, such
// as an error, gives 255.
bool Child::running()
{
    if (pid_ < 0 || status_ >= 0)
        return false;
    int status = 0;
    const pid_t result = waitpid(pid_, &status, WNOHANG);
    if (result == 0)
        return true;
    if (result == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else
        status_ = 255;
    return false;
}

int Child::wait(int timeout_ms)
{
    wait_until([this] { return !running(); }, timeout_ms);
    return running() ? -1 : status_;
}

// A child that has already ended is not signalled again. The negative pid sends to the whole
// group; if the group outlives timeout_ms, SIGKILL follows with up to 10 s more, so -1 means that
// even SIGKILL did not end it in time.
int Child::stop(int signal, int timeout_ms)
{
    if (!running())
        return status_;
    kill(-pid_, signal);
    const int status = wait(timeout_ms);
    if (status >= 0)
        return status;
    kill(-pid_, SIGKILL);
    return wait(10000);
}

double Child::cpu_seconds() const
{
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses; utime and stime are the
    // 14th and 15th fields of the whole line.
    const std::size_t close = content.rfind(')');
    // The last ')' is used because the command name may itself contain ')' or blanks. If the stat
    // file cannot be read, the content is empty, no ')' is found and the result is 0.
    if (close == std::string::npos)
        return 0;
    // Skipping ") " makes the first word read field 3, which is why the index below starts at 3.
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
    // Converts clock ticks to seconds, e.g. utime 150 plus stime 50 at 100 ticks per second gives
    // 2.0.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
