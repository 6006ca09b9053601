#include "spool/spool_writer.h"

#include "timestamp.h"

#include "daemonkit/console.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{

constexpr std::size_t kLineSize = 200; // "To: <recipient>"
constexpr std::size_t kPathSize = 200; // prefix + milliseconds
// Bound on the names tried for one file, so that a cut or unusable name
// cannot keep a thread looping.
constexpr int kMaxNameTries = 10000;

// Writes the pieces in order with as few system calls as the kernel allows
// (one, normally), completing short writes.
bool write_all(int fd, struct iovec *pieces, int count)
{
    while (count > 0) {
        ssize_t written = writev(fd, pieces, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (; count > 0 && static_cast<std::size_t>(written) >= pieces->iov_len; ++pieces, --count)
            written -= static_cast<ssize_t>(pieces->iov_len);
        if (count > 0) {
            pieces->iov_base = static_cast<char *>(pieces->iov_base) + written;
            pieces->iov_len -= static_cast<std::size_t>(written);
        }
    }
    return true;
}

// Length of the directory part of `path`, its final "/" included.
std::size_t directory_length(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? static_cast<std::size_t>(slash - path + 1) : 0;
}

uint64_t random_number()
{
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof random))
        return random;
    // No entropy yet (early boot): the clock and the address of a local
    // still make a name that is hard to guess.
    return static_cast<uint64_t>(now_ms()) * 0x9e3779b97f4a7c15ULL ^
           reinterpret_cast<uintptr_t>(&random);
}

// Creates a new, hidden file in the spool directory (the SMS daemon skips
// names that begin with a dot) under a random name, so that nobody sharing
// the spool can take the name first; its name goes to `temp_path`.
int create_hidden_file(const char *path_prefix, char (&temp_path)[PATH_MAX])
{
    const int dir_length = static_cast<int>(directory_length(path_prefix));
    for (int tries = 0; tries < kMaxNameTries; ++tries) {
        snprintf(temp_path, sizeof temp_path, "%.*s.alarmcast-%016" PRIx64, dir_length, path_prefix,
                 random_number());
        const int fd = open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the finished hidden file its final name: the prefix followed by the
// first free millisecond number from `millis` on. link() fails rather than
// replace a file of the same name (an unsent earlier SMS, or one the other
// thread wrote in the same millisecond).
SpoolResult publish_file(const char *temp_path, const char *path_prefix, int64_t millis, int &error,
                         std::string *file_name)
{
    char path[kPathSize];
    for (int tries = 0; tries < kMaxNameTries; ++tries, ++millis) {
        const int length = snprintf(path, sizeof path, "%s%" PRId64, path_prefix, millis);
        // A name cut to the buffer would stay the same whatever the number.
        if (length >= static_cast<int>(sizeof path)) {
            error = ENAMETOOLONG;
            return SpoolResult::unwritable;
        }
        if (link(temp_path, path) == 0) {
            if (file_name)
                *file_name = path;
            return SpoolResult::written;
        }
        if (errno != EEXIST) {
            error = errno;
            return SpoolResult::failed;
        }
    }
    error = EEXIST;
    return SpoolResult::failed;
}

} // namespace

// A CR or LF in a recipient would end the "To:" line early and start a
// header line of the caller's choosing. Nothing else can break the file
// format: blanks and TABs stay part of the number, as configured.
bool recipient_usable(const char *recipient)
{
    return std::strpbrk(recipient, "\r\n") == nullptr;
}

void report_skipped_recipient()
{
    daemonkit::console_write(daemonkit::Stream::out,
                             "\nRecipient skipped: it contains a line break\n");
}

SpoolResult write_spool_file(const char *path_prefix, const char *recipient, const char *alert_text,
                             int &error, std::string *file_name)
{
    char line[kLineSize];
    snprintf(line, sizeof line, "To: %s", recipient);
    const int64_t millis = now_ms();

    char temp_path[PATH_MAX];
    const int fd = create_hidden_file(path_prefix, temp_path);
    if (fd < 0) {
        error = errno;
        return SpoolResult::failed;
    }
    struct iovec pieces[] = {{line, std::strlen(line)},
                             {const_cast<char *>("\n\n"), 2},
                             {const_cast<char *>(alert_text), std::strlen(alert_text)}};
    bool written = write_all(fd, pieces, 3);
    if (!written)
        error = errno;
    if (close(fd) != 0 && written) {
        error = errno;
        written = false;
    }
    const SpoolResult result = written
                                   ? publish_file(temp_path, path_prefix, millis, error, file_name)
                                   : SpoolResult::failed;
    unlink(temp_path);
    return result;
}
