#include "spool_writer.h"

#include "timestamp.h"

#include "daemonkit/console.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{

constexpr std::size_t kListSize = 520; // working copy of the recipient list
constexpr std::size_t kLineSize = 200; // "To: <recipient>"
constexpr std::size_t kPathSize = 200; // prefix + milliseconds
// Bound on the names tried for one file, so that a cut or unusable name
// cannot keep a thread looping.
constexpr int kMaxNameTries = 10000;

using daemonkit::console_write;
using daemonkit::Stream;
using daemonkit::text_or_empty;

// A CR or LF in a recipient would end the "To:" line early and start a
// header line of the caller's choosing. Nothing else can break the file
// format: blanks and TABs stay part of the number, as configured.
bool has_line_break(const char *text)
{
    return std::strpbrk(text, "\r\n") != nullptr;
}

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

// Creates a new, hidden file in the spool directory (the SMS daemon skips
// names that begin with a dot); its name goes to `temp_path`.
int create_hidden_file(const char *path_prefix, char (&temp_path)[PATH_MAX])
{
    static std::atomic<unsigned> sequence{0};
    const int dir_length = static_cast<int>(directory_length(path_prefix));
    for (int tries = 0; tries < kMaxNameTries; ++tries) {
        snprintf(temp_path, sizeof temp_path, "%.*s.alarmcast-%ld-%u", dir_length, path_prefix,
                 static_cast<long>(getpid()), sequence.fetch_add(1));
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
bool publish_file(const char *temp_path, const char *path_prefix, int64_t millis)
{
    char path[kPathSize];
    for (int tries = 0; tries < kMaxNameTries; ++tries, ++millis) {
        const int length = snprintf(path, sizeof path, "%s%" PRId64, path_prefix, millis);
        if (link(temp_path, path) == 0)
            return true;
        // A name cut to the buffer stays the same whatever the number.
        if (errno != EEXIST || length >= static_cast<int>(sizeof path))
            return false;
    }
    return false;
}

bool write_one_file(const char *path_prefix, const char *recipient, const char *alert_text)
{
    char line[kLineSize];
    snprintf(line, sizeof line, "To: %s", recipient);
    const int64_t millis = now_ms();

    char temp_path[PATH_MAX];
    const int fd = create_hidden_file(path_prefix, temp_path);
    if (fd < 0)
        return false;
    struct iovec pieces[] = {{line, std::strlen(line)},
                             {const_cast<char *>("\n\n"), 2},
                             {const_cast<char *>(alert_text), std::strlen(alert_text)}};
    bool written = write_all(fd, pieces, 3);
    written = (close(fd) == 0) && written;
    const bool published = written && publish_file(temp_path, path_prefix, millis);
    unlink(temp_path);
    return published;
}

void pause_after_file()
{
    const struct timespec pause {
        0, 100000000
    };
    nanosleep(&pause, nullptr);
}

} // namespace

void write_sms_files(const char *path_prefix, const char *recipient_list, const char *alert_text)
{
    char recipients[kListSize];
    snprintf(recipients, sizeof recipients, "%s", text_or_empty(recipient_list));
    path_prefix = text_or_empty(path_prefix);
    alert_text = text_or_empty(alert_text);

    char *position = nullptr;
    for (char *recipient = strtok_r(recipients, ",", &position); recipient;
         recipient = strtok_r(nullptr, ",", &position)) {
        if (has_line_break(recipient)) {
            console_write(Stream::out, "\nRecipient skipped: it contains a line break\n");
            continue;
        }
        const bool created = write_one_file(path_prefix, recipient, alert_text);
        console_write(Stream::out,
                      created ? "\n SMS file is created \n" : "Error!\n SMS file is created \n");
        pause_after_file();
    }
}

bool recipient_will_be_skipped(const char *recipient)
{
    return has_line_break(recipient);
}
