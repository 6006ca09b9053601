// Child processes for the end-to-end tests: programs started with extra
// environment, their standard output and error going to files, stopped and
// reaped by the owner.
#pragma once

#include "test_files.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class Child
{
  public:
    // Starts argv[0] with `argv`, the test's environment plus `env`
    // ("NAME=value" items), standard input from /dev/null and the outputs
    // appended to the given files. Words of $TEST_EMULATOR, when set, go
    // before the program.
    // `emulate` false starts a host program (a shell) without the emulator.
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
          const std::string &stdout_path, const std::string &stderr_path, bool emulate = true);
    ~Child(); // kills the process if it still runs
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to `timeout_ms` for the end; returns the exit status, 128 +
    // the signal number for a killed process, or -1 if it still runs.
    int wait(int timeout_ms);
    // Sends `signal` and waits; SIGKILL after `timeout_ms`.
    int stop(int signal, int timeout_ms = 10000);
    // CPU time (user + system) used so far, in seconds.
    double cpu_seconds() const;

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

using testsupport::count_of;
using testsupport::wait_until;
