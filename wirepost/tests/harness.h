// Processes, temporary directories and files for wirepost's end-to-end tests.
#pragma once

#include "test_files.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace wptest
{

using testsupport::count_of;
using testsupport::read_file;
using testsupport::wait_until;
using testsupport::write_file;

// A private temporary directory named after the daemon.
class TempDir : public testsupport::TempDir
{
  public:
    TempDir() : testsupport::TempDir("wirepost-test") {}
};

struct ChildSpec {
    std::vector<std::string> argv;
    std::vector<std::string> env; // NAME=VALUE entries added to (or replacing) the environment
    std::string stdout_path;      // empty: /dev/null
    std::string stderr_path;      // empty: /dev/null
    bool stdin_pipe = false;      // otherwise /dev/null
};

// A started program; killed and reaped by the destructor if it is still running.
class Child
{
  public:
    explicit Child(const ChildSpec &spec);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    void write_stdin(const std::string &text);
    // Non-blocking: true once the program has ended, with its wait status in *status.
    bool exited(int *status);
    // Waits up to timeout_ms for the end; returns the wait status, or -1 after the timeout
    // (the program is then killed).
    int wait(int timeout_ms);
    // Sends sig and waits as above.
    int stop(int sig, int timeout_ms = 10000);

  private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

// "exit N", "signal N" or "timeout", for assertion messages.
std::string describe_status(int status);
bool exited_with(int status, int code);

struct RunResult {
    int status = -1; // wait status, -1 after a timeout
    std::string out;
    std::string err;
};

// Runs a program to its end, with its output in files of dir.
RunResult run(const TempDir &dir, const std::vector<std::string> &argv,
              const std::vector<std::string> &env, int timeout_ms = 20000);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

} // namespace wptest
