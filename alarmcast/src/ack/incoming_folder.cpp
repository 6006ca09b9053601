/*
 * Scans the incoming folder and offers each settled regular file's bytes to a handler, at most
 * once while its name stays there, then moves the handled files into the handled folder under
 * names made here. scan opens the folder, reads each entry through read_settled relative to the
 * folder descriptor, stops taking files after kFilesPerScan, and calls move_away for each file the
 * handler accepts. offered_ carries names from one scan to the next and is cut back to the names
 * still present at the end of each scan. A folder that cannot be opened, or a move that fails, is
 * reported once until it succeeds again, while the counters keep totals.
 */
#include "ack/incoming_folder.h"

#include "ack/reply_parser.h"

#include "daemonkit/console.h"
#include "daemonkit/owners.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using daemonkit::console_print;
using daemonkit::Stream;
using daemonkit::UniqueFd;

namespace
{

// Deleter for the DIR stream, so the stream and the descriptor it took over are closed on every
// return from scan.
struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

int64_t modified_ms(const struct stat &info)
{
    // Example: an st_mtim of 12 s and 345678901 ns gives 12000 + 345 = 12345 ms; the part below a
    // millisecond is dropped.
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// The bytes of the regular file `name` in `folder`, when it has settled;
// empty (and `settled` false) while it is younger than kSettleMs.
bool read_settled(int folder, const char *name, int64_t now_wall_ms, std::string &bytes,
                  bool &settled)
{
    settled = false;
    // With O_NOFOLLOW, a symbolic link fails to open, so the function returns false and scan marks
    // the name as offered. With O_NONBLOCK, opening a FIFO does not block; the FIFO is then
    // refused by the S_ISREG check.
    UniqueFd fd(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {
    };
    // fstat on the opened descriptor checks the type of the very file that will be read, not
    // whatever the name points at by then.
    if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // A time in the future (the clock was set back) does not hold a file.
    const int64_t age = now_wall_ms - modified_ms(info);
    // Example: a file modified 500 ms ago is younger than kSettleMs, so the function returns true
    // with settled false, and scan tries it again on a later pass. A negative age counts as
    // settled.
    if (age >= 0 && age < IncomingFolder::kSettleMs)
        return true;
    settled = true;
    // One byte more than the limit is read, so that parse_incoming_sms can tell an oversized file
    // from one of exactly kMaxReplyFileBytes.
    bytes.resize(kMaxReplyFileBytes + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        // A return of 0 is the end of the file; any other error also ends the reading, and the
        // bytes read so far are handed on as settled.
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return true;
}

} // namespace

IncomingFolder::IncomingFolder(std::string incoming_path, std::string handled_path)
    : incoming_path_(std::move(incoming_path)), handled_path_(std::move(handled_path))
{
}

void IncomingFolder::scan(const std::function<bool(std::string_view)> &handle, int64_t now_wall_ms)
{
    const int folder_fd = open(incoming_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) {
        // The message is printed only on the first failure of a run of failures; the line saying
        // the folder is readable again is printed once, when it opens again.
        if (!missing_reported_)
            console_print(Stream::err, "Cannot read the incoming SMS folder %s: %s\n",
                          incoming_path_.c_str(), std::strerror(errno));
        missing_reported_ = true;
        return;
    }
    if (missing_reported_)
        console_print(Stream::err, "Incoming SMS folder %s readable again\n",
                      incoming_path_.c_str());
    missing_reported_ = false;
    // fdopendir owns the descriptor from here on.
    const std::unique_ptr<DIR, DirCloser> dir(fdopendir(folder_fd));
    // When fdopendir fails it has not taken the descriptor, so the descriptor is closed here.
    if (!dir) {
        close(folder_fd);
        return;
    }
    // Holds every name seen in this scan, including names skipped because of the per-scan limit,
    // so that pruning keeps them in offered_.
    std::set<std::string> present;
    std::size_t taken = 0;
    while (const dirent *entry = readdir(dir.get())) {
        const char *name = entry->d_name;
        // Names starting with '.', "." and ".." among them, are neither offered nor recorded as
        // present.
        if (name[0] == '.')
            continue;
        present.insert(name);
        // Names already offered are skipped. Once kFilesPerScan files have been taken, the
        // remaining names are only recorded as present and are read in a later scan.
        if (offered_.count(name) || taken == kFilesPerScan)
            continue;
        std::string bytes;
        bool settled = false;
        if (!read_settled(dirfd(dir.get()), name, now_wall_ms, bytes, settled)) {
            offered_.insert(name); // not a regular file: never a reply
            continue;
        }
        // An unsettled file is not marked as offered, so a later scan reads it again.
        if (!settled)
            continue;
        // Only settled regular files count toward kFilesPerScan; unsettled and refused entries do
        // not.
        ++taken;
        offered_.insert(name);
        // A file the handler refuses stays in the folder and in offered_, so it is not offered
        // again while it stays there.
        if (handle(bytes))
            move_away(dirfd(dir.get()), name, now_wall_ms);
    }
    // Names that are gone are forgotten: the set holds only what is there.
    std::set<std::string> kept;
    // Example: offered_ {a, b} and present {b, c} keep {b}; a file named a that appears later is
    // offered again.
    for (const std::string &name : offered_)
        if (present.count(name))
            kept.insert(name);
    offered_.swap(kept);
}

bool IncomingFolder::move_away(int folder, const char *name, int64_t now_wall_ms)
{
    // The result of mkdir is ignored because the folder may already exist; the open below decides
    // whether the folder can be used.
    mkdir(handled_path_.c_str(), 0755);
    UniqueFd handled(open(handled_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // This errno is the one reported when the open failed and the loop never runs.
    int error = errno;
    // A new name of ours, never one that exists: link, then unlink.
    for (int attempt = 0; handled && attempt < 100; ++attempt) {
        // Example: at now_wall_ms 5000 with sequence_ at 4, the target is "reply-5000-5".
        // sequence_ grows with every attempt across calls, so names made in one run do not repeat.
        const std::string target =
            "reply-" + std::to_string(now_wall_ms) + "-" + std::to_string(++sequence_);
        // linkat fails with EEXIST rather than replace an existing target, so no handled file is
        // overwritten. The source is unlinked only once the link exists, so the file always has a
        // name in one of the two folders.
        if (linkat(folder, name, handled.get(), target.c_str(), 0) == 0) {
            unlinkat(folder, name, 0);
            ++moved_;
            // The name is no longer in the folder, so a new file that later takes the same name is
            // offered afresh.
            offered_.erase(name);
            move_failure_reported_ = false;
            return true;
        }
        error = errno;
        // Only a name clash is worth another try with the next sequence number, up to 100 tries;
        // any other error ends the attempts.
        if (error != EEXIST)
            break;
    }
    // The file stays in the incoming folder and in offered_, so it is not offered again while it
    // stays.
    ++move_failures_;
    if (!move_failure_reported_)
        console_print(Stream::err, "Cannot move a handled reply into %s: %s; it stays in %s\n",
                      handled_path_.c_str(), std::strerror(error), incoming_path_.c_str());
    move_failure_reported_ = true;
    return false;
}
