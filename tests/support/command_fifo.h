// The command FIFO of a simulator the end-to-end tests drive (tools/plc_sim,
// tools/iec_sim): one command a line, each acknowledged on the simulator's
// standard output with "done N: COMMAND", N counting from 1.
#pragma once

#include <string>

namespace testsupport
{

class CommandFifo
{
  public:
    // Makes the FIFO at `path`; the simulator writes its standard output to
    // `out_path`.
    CommandFifo(std::string path, std::string out_path);

    const std::string &path() const { return path_; }

    // Sends `command` and waits up to `timeout_ms` for its acknowledgement;
    // false when it could not be written or was not acknowledged in time.
    bool send(const std::string &command, int timeout_ms);

  private:
    std::string path_;
    std::string out_path_;
    int sent_ = 0;
};

} // namespace testsupport
