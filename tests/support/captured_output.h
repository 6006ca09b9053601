// Standard output or standard error of the test process, captured: what the
// code under test prints (stdio or the daemon kit's console, both end on
// descriptors 1 and 2) goes to a private file while the capture lasts.
#pragma once

#include <string>

namespace testsupport
{

class CapturedOutput
{
  public:
    // Starts capturing descriptor `fd` (1 or 2): it points to a temporary
    // file from now on.
    explicit CapturedOutput(int fd);
    // Restores the descriptor if take() was not called.
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;

    // Ends the capture and returns everything written meanwhile.
    std::string take();

  private:
    int fd_;
    int saved_fd_ = -1;
    int file_fd_ = -1;
};

struct CapturedStdout : CapturedOutput {
    CapturedStdout() : CapturedOutput(1) {}
};

struct CapturedStderr : CapturedOutput {
    CapturedStderr() : CapturedOutput(2) {}
};

} // namespace testsupport
