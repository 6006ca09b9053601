/*
 * Redirects descriptor 1 or 2 into an unnamed temporary file and reads the text back. The
 * constructor swaps the descriptor, take() restores it and collects the file, and the destructor
 * calls take() when the caller did not.
 */
#include "captured_output.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace testsupport
{

CapturedOutput::CapturedOutput(int fd) : fd_(fd)
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/output-XXXXXX";
    file_fd_ = mkstemp(path.data());
    if (file_fd_ < 0)
        throw std::runtime_error("CapturedOutput: no temporary file");
    // The name is removed at once; the file lives on through file_fd_ and disappears when it is
    // closed.
    unlink(path.c_str());
    std::fflush(nullptr);
    saved_fd_ = dup(fd_);
    dup2(file_fd_, fd_);
}

CapturedOutput::~CapturedOutput()
{
    if (saved_fd_ >= 0)
        take();
    if (file_fd_ >= 0)
        close(file_fd_);
}

std::string CapturedOutput::take()
{
    std::fflush(nullptr);
    dup2(saved_fd_, fd_);
    close(saved_fd_);
    saved_fd_ = -1;
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        // pread keeps its own offset, because the shared file position already sits at the end
        // after the writes.
        const ssize_t length = pread(file_fd_, buffer, sizeof buffer, offset);
        if (length <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(length));
        offset += length;
    }
    return text;
}

} // namespace testsupport
