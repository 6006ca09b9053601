// Helpers shared by the end-to-end tests of both daemons: private temporary
// directories, whole-file reads and writes, and polling for a condition.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace testsupport
{

// A directory made with mkdtemp under $TMPDIR (or /tmp), named after `label`,
// removed with its contents when the object goes.
class TempDir
{
  public:
    explicit TempDir(const std::string &label = "test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::string &path);
// Replaces the file's content.
void write_file(const std::string &path, const std::string &content);

// `text` with every `from` replaced by `to`.
std::string replace_all(std::string text, const std::string &from, const std::string &to);

// Number of times `needle` occurs in `text`, without overlaps.
std::size_t count_of(const std::string &text, const std::string &needle);

// Polls `condition` every 20 ms until it holds or `timeout_ms` has passed;
// returns its last result.
bool wait_until(const std::function<bool()> &condition, int timeout_ms);

} // namespace testsupport
