/*
 * Writes the content under path + ".new", forces it to disk and renames it over path, reporting
 * the errno of the first call that failed as text.
 */
#include "whole_file.h"

#include "owners.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace daemonkit
{

namespace
{

bool write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t wrote = write(fd, content.data(), content.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        content.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

} // namespace

std::string replace_file(const std::string &path, std::string_view content)
{
    const std::size_t slash = path.rfind('/');
    // For "/var/run/regwatch/state" this makes /var/run/regwatch; a failure such as an existing
    // folder is ignored, and a real one shows at open. A path in the root makes no folder.
    if (slash != std::string::npos && slash > 0)
        mkdir(path.substr(0, slash).c_str(), 0755);
    const std::string temporary = path + ".new";
    UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    bool ok = fd && write_all(fd.get(), content) && fsync(fd.get()) == 0;
    int error = errno;
    // A failed close replaces the error only when nothing failed before it, so the first failure
    // is the one reported.
    if (fd && close(fd.release()) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return {};
    if (ok)
        error = errno;
    unlink(temporary.c_str());
    return path + ": " + std::strerror(error);
}

} // namespace daemonkit
