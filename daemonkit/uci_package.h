// One UCI package loaded from a configuration directory, with the libuci
// context that holds it: the owner every daemon loads its package through.
#pragma once

#include "platform.h"

#include <memory>
#include <string>

namespace daemonkit
{

class UciPackage
{
  public:
    // Nothing loaded (for a package that a caller loaded itself).
    UciPackage() = default;
    // Loads the package `name` from `dir` (libuci's default directory when
    // null). A file with a zero byte counts as unreadable: libuci would load
    // it as an empty package (package_file_problem).
    UciPackage(const char *dir, const char *name);

    // The package, or null when it could not be loaded. It lives as long as
    // this object; records mapped from it must go first.
    uci_package *get() const { return package_; }
    // Why the package could not be loaded, as libuci or the file check
    // says; empty when it was loaded.
    const std::string &problem() const { return problem_; }

  private:
    struct ContextFree {
        void operator()(uci_context *context) const { uci_free_context(context); }
    };

    std::unique_ptr<uci_context, ContextFree> context_;
    uci_package *package_ = nullptr;
    std::string problem_;
};

// Why the package file `package` in `dir` (libuci's default directory when
// null) is no text a UCI package can be: a zero byte, which the parser would
// take for the end of the file and so load a binary file as an empty
// package. Empty when the file is text or cannot be opened (uci_load then
// says why).
std::string package_file_problem(const char *dir, const char *package);

} // namespace daemonkit
