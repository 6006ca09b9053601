#include "uci_package.h"

#include "config_audit.h"

#include <cstdlib>

namespace daemonkit
{

UciPackage::UciPackage(const char *dir, const char *name) : context_(uci_alloc_context())
{
    if (!context_) {
        problem_ = "cannot set up libuci";
        return;
    }
    if (dir)
        uci_set_confdir(context_.get(), dir);
    problem_ = package_file_problem(dir, name);
    if (!problem_.empty())
        return;
    uci_package *package = nullptr;
    if (uci_load(context_.get(), name, &package) == UCI_OK && package) {
        package_ = package;
        return;
    }
    char *why = nullptr;
    uci_get_errorstr(context_.get(), &why, nullptr);
    problem_ = why && *why ? why : "libuci gave no reason";
    std::free(why);
}

} // namespace daemonkit
