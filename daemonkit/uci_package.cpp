/*
 * Checks a UCI package file for zero bytes, then loads it through its own libuci context, keeping
 * in problem_ the first reason it could not be loaded; a failed check means uci_load never runs.
 */
#include "uci_package.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace daemonkit
{

std::string package_file_problem(const char *dir, const char *package)
{
    // With no directory the check reads /etc/config, so package "network" gives
    // /etc/config/network.
    const std::string path = std::string(dir ? dir : "/etc/config") + "/" + package;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    char block[4096];
    bool zero = false;
    std::size_t got;
    while (!zero && (got = std::fread(block, 1, sizeof block, file)) > 0)
        zero = std::memchr(block, '\0', got) != nullptr;
    std::fclose(file);
    return zero ? "it contains zero bytes: not a text file" : "";
}

UciPackage::UciPackage(const char *dir, const char *name) : context_(uci_alloc_context())
{
    if (!context_) {
        problem_ = "cannot set up libuci";
        return;
    }
    // The directory is set before uci_load so that the load reads the same file the check just
    // read.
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
