// smstools3's incoming folder, read for replies. Every regular file whose
// name does not start with '.' is offered once to a handler, which says
// whether it was handled; a handled file is moved into a folder of its own
// under a name made here, the others stay where an operator can read them
// and are not offered again while they stay. A file is offered only once
// it has not changed for a second, so that one smsd is still writing is
// never read half.
//
// A name from the folder is used only as the one component it is, relative
// to the folder's descriptor: it never becomes part of a path or a command.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

class IncomingFolder
{
  public:
    // Files taken per scan at most: a folder full of old messages is worked
    // through over several scans rather than in one long stall.
    static constexpr std::size_t kFilesPerScan = 64;
    // How long a file must be unchanged before it is read.
    static constexpr int64_t kSettleMs = 1000;

    IncomingFolder(std::string incoming_path, std::string handled_path);
    IncomingFolder(const IncomingFolder &) = delete;
    IncomingFolder &operator=(const IncomingFolder &) = delete;

    // Reads the files not offered yet; `handle` gets the bytes of one file
    // (at most kMaxReplyFileBytes + 1 of them) and returns true when it has
    // handled it. `now_wall_ms` decides which files have settled.
    void scan(const std::function<bool(std::string_view)> &handle, int64_t now_wall_ms);

    uint64_t moved() const { return moved_; }
    // Handled files that could not be moved (they stay, and are not offered again).
    uint64_t move_failures() const { return move_failures_; }

  private:
    bool move_away(int folder, const char *name, int64_t now_wall_ms);

    const std::string incoming_path_;
    const std::string handled_path_;
    std::set<std::string> offered_;
    uint64_t moved_ = 0;
    uint64_t move_failures_ = 0;
    uint64_t sequence_ = 0;
    bool missing_reported_ = false;
    bool move_failure_reported_ = false;
};
