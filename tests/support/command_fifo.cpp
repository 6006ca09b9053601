#include "command_fifo.h"

#include "test_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace testsupport
{

CommandFifo::CommandFifo(std::string path, std::string out_path)
    : path_(std::move(path)), out_path_(std::move(out_path))
{
    mkfifo(path_.c_str(), 0600);
}

bool CommandFifo::send(const std::string &command, int timeout_ms)
{
    // The simulator keeps the FIFO open for reading, so this open does not
    // wait once it runs.
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string line = command + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (!written)
        return false;
    ++sent_;
    const std::string done = "done " + std::to_string(sent_) + ": " + command + "\n";
    return wait_until([&] { return read_file(out_path_).find(done) != std::string::npos; },
                      timeout_ms);
}

} // namespace testsupport
