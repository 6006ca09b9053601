// Child processes for both daemons' end-to-end tests: programs started with
// extra environment, their output going to files, stopped and reaped by the
// owner.
#pragma once

#include "test_files.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport
{

struct ChildSpec {
    std::vector<std::string> argv;
    std::vector<std::string> env; // "NAME=value" items added to the test's environment
    std::string stdout_path;      // appended to; empty: /dev/null
    std::string stderr_path;      // appended to; empty: /dev/null
    bool stdin_pipe = false;      // otherwise standard input is /dev/null
    // Words of $TEST_EMULATOR, when set, go before the program; false starts
    // a host program (a shell) as it is.
    bool emulate = true;
};

class Child
{
  public:
    // Starts the program as the leader of a process group of its own, so
    // that stopping it also stops what it started (a shell pipeline).
    explicit Child(const ChildSpec &spec);
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
          const std::string &stdout_path, const std::string &stderr_path, bool emulate = true);
    ~Child(); // kills the group if the program still runs
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to `timeout_ms` for the end; returns the exit status, 128 +
    // the signal number for a killed program, or -1 if it still runs.
    int wait(int timeout_ms);
    // Sends `signal` to the group and waits; SIGKILL after `timeout_ms`.
    int stop(int signal, int timeout_ms = 10000);
    // Writes to the program's standard input (ChildSpec::stdin_pipe).
    void write_stdin(const std::string &text);
    // CPU time (user + system) used so far, in seconds.
    double cpu_seconds() const;

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    int stdin_fd_ = -1;
};

struct RunResult {
    int status = -1; // as Child::wait
    std::string out;
    std::string err;
};

// Runs a program to its end (killed after `timeout_ms`), with its output in
// files of `dir`.
RunResult run(const TempDir &dir, const std::vector<std::string> &argv,
              const std::vector<std::string> &env = {}, int timeout_ms = 30000);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// A TCP port on 127.0.0.1 kept for one test, unlike free_port()'s, which
// another program on the machine may take meanwhile: bound with SO_REUSEADDR
// but never listening, so connections to it are refused, the system hands it
// to no other program asking for any free port, and a server that sets
// SO_REUSEADDR as well can still bind it when the test starts one there.
class ReservedPort
{
  public:
    ReservedPort();
    ~ReservedPort();
    ReservedPort(const ReservedPort &) = delete;
    ReservedPort &operator=(const ReservedPort &) = delete;

    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Our ubusd (`program -s socket`) on a private socket, a stale socket file
// removed first. Waits up to 20 s for the socket to take connections; null
// when it never does (the program is then stopped), and its standard error
// says why.
std::unique_ptr<Child> start_ubusd(const std::string &program, const std::string &socket,
                                   const std::string &stdout_path, const std::string &stderr_path,
                                   bool emulate = true);

// Whether a stream socket at `path` takes a connection now. A broker's socket
// file appears at bind(), before listen(): a client that dials in between is
// refused, so tests wait for this rather than for the file.
bool unix_socket_accepts(const std::string &path);

} // namespace testsupport
