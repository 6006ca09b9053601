// Helpers shared by the alarmcast tests: private temporary directories and
// reading the spool files a test produced.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A directory made with mkdtemp under $TMPDIR (or /tmp), removed with its
// contents when the object goes.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct SpoolFile {
    std::string name;
    int64_t millis = 0; // the number after the prefix
    std::string content;
};

// Files of `dir` whose names begin with `stem` followed only by digits,
// sorted by that number.
std::vector<SpoolFile> spool_files(const std::string &dir, const std::string &stem = "send_sms");

// Every name in `dir` (hidden ones included), sorted.
std::vector<std::string> dir_entries(const std::string &dir);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
