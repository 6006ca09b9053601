// ubusd listening socket.
#include "ubusd.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ubusd
{
namespace
{

std::string errno_text(const char *what, const char *path)
{
    return std::string(what) + " " + path + ": " + strerror(errno);
}

void make_parent_dir(const char *path)
{
    std::string dir(path);
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return;
    dir.resize(slash);
    mkdir(dir.c_str(), 0755); // an existing directory is fine
}

} // namespace

int open_listen_socket(const char *path, std::string *err)
{
    struct sockaddr_un sun {
    };
    sun.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(sun.sun_path)) {
        *err = std::string("socket path too long: ") + path;
        return -1;
    }
    strcpy(sun.sun_path, path);
    make_parent_dir(path);

    // A stale socket from an earlier run is replaced; anything else is not.
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *err = std::string("not a socket: ") + path;
            return -1;
        }
        unlink(path);
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *err = errno_text("socket", path);
        return -1;
    }
    // Only our own user and group may connect: srw-rw----.
    mode_t old = umask(0117);
    int r = bind(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof(sun));
    umask(old);
    if (r < 0 || listen(fd, SOMAXCONN) < 0) {
        *err = errno_text("bind", path);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace ubusd
