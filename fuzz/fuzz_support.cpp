/*
 * Creates one private scratch folder per process on the first call to scratch_dir and registers an
 * exit handler that empties and removes it. The other helpers write files into it, clear it, and
 * send standard output to /dev/null. The nanosleep definition returns at once for a request of
 * exactly 100 ms and makes the real system call for any other.
 */
#include "fuzz_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fuzz
{
namespace
{

std::string make_scratch_dir()
{
    const char *tmp = getenv("TMPDIR");
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern becomes the folder's path; an
    // empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        perror("fuzz: mkdtemp");
        abort();
    }
    return pattern;
}

void remove_scratch_dir()
{
    empty_dir(scratch_dir());
    rmdir(scratch_dir().c_str());
}

} // namespace

const std::string &scratch_dir()
{
    static const std::string dir = [] {
        std::string made = make_scratch_dir();
        return made;
    }();
    // Registering after dir is initialised means the exit handler only ever runs once the folder
    // exists.
    static const bool registered = atexit(remove_scratch_dir) == 0;
    (void)registered;
    return dir;
}

bool make_dir(const std::string &path)
{
    // A path that already exists, of any kind, counts as success.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool write_file(const std::string &path, const void *data, std::size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char *bytes = static_cast<const char *>(data);
    bool ok = true;
    // write may take fewer bytes than asked, so the loop advances until all are written; zero or
    // an error stops it.
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n <= 0) {
            ok = false;
            break;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return close(fd) == 0 && ok;
}

void empty_dir(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
}

void silence_stdout()
{
    // Flushing first keeps buffered text from being written after fd 1 points at /dev/null.
    fflush(stdout);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
}

} // namespace fuzz

// The SMS spool writer pauses 100 ms after every file it writes, which would
// cap a fuzz target at ten inputs a second. The targets that reach the writer
// link this definition, which skips exactly that pause and sleeps as asked
// otherwise.
extern "C" int nanosleep(const struct timespec *request, struct timespec *remaining)
{
    // Only exactly 0 s plus 100000000 ns is skipped; 99 ms or 1 s still sleeps.
    if (request && request->tv_sec == 0 && request->tv_nsec == 100000000)
        return 0;
    // Calling the kernel directly avoids resolving back to this definition; on failure syscall
    // sets errno and this returns -1.
    const long r = syscall(SYS_nanosleep, request, remaining);
    return r == 0 ? 0 : -1;
}
