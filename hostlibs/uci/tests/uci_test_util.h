// Helpers shared by the libuci / libucimap tests.
#pragma once

#include <uci.h>

#include <string>

namespace uci_test
{

// A private directory, removed with its contents on destruction.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &text) const;

  private:
    std::string path_;
};

struct ParseOutcome {
    int code;
    std::string tree;  // dump() of the package on success
    std::string error; // uci_get_errorstr text on failure
};

// Imports text as package "t" in a fresh context.
ParseOutcome parse_text(const std::string &text, bool strict = true);

// One line per section "<name>=<type>[ anon]" and per option
// "<section>.<option>='value'" or "<section>.<option>=['a','b']".
std::string dump(uci_package *p);

std::string error_string(uci_context *ctx);

} // namespace uci_test
