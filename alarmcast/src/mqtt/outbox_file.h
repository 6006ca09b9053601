// The outbox file: the payloads the broker has not acknowledged, one JSON
// object per line, so that a restart loses none of them. Lines are appended
// while the broker cannot be reached, the file is emptied once the outbox is
// and written anew (temporary file, then renamed over it) at a clean stop.
// Every operation reports failure with false and errno; the caller keeps the
// alerts in memory then.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class OutboxFile
{
  public:
    explicit OutboxFile(std::string path) : path_(std::move(path)) {}

    struct Loaded {
        std::vector<std::string> payloads;
        std::size_t skipped = 0; // lines that were no complete JSON object (cut by a power loss)
        bool ok = true;          // false: the file exists but cannot be read (errno)
    };
    // The payloads of a file an earlier run left; a missing file is an empty
    // outbox.
    Loaded load();

    bool append(const std::vector<std::string> &payloads);
    // Replaces the file by one that holds `payloads` (synced to storage);
    // removes it when there are none.
    bool rewrite(const std::vector<std::string> &payloads);
    // Empties the file (the outbox is empty).
    bool clear();

    const std::string &path() const { return path_; }
    // Lines in the file as written by this object (after load: those loaded).
    std::size_t lines() const { return lines_; }

  private:
    std::string path_;
    std::size_t lines_ = 0;
};
