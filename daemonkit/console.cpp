#include "console.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace daemonkit
{
namespace
{

// Lines up to this size are formatted on the stack; longer ones on the heap.
constexpr std::size_t kLineBufferSize = 2048;
constexpr int kMaxPieces = 8;

struct ConsoleStream {
    std::mutex lock;
    int fd;
    // Lines dropped since the last notice, and in all (under the lock: a
    // 32-bit target may have no 64-bit atomic instructions).
    uint64_t unreported = 0;
    uint64_t dropped = 0;
    // The last write was cut: the stream ends in the middle of a line.
    bool cut_line = false;
    // The last byte written was a line feed (or nothing was written yet).
    bool at_line_start = true;
};

// Read by every print; written once at start-up (and by tests).
std::atomic<bool> message_log{true};

ConsoleStream streams[] = {{{}, STDOUT_FILENO}, {{}, STDERR_FILENO}};
static_assert(sizeof streams / sizeof streams[0] == static_cast<std::size_t>(Stream::count));

ConsoleStream &stream_of(Stream stream)
{
    return streams[static_cast<int>(stream)];
}

// One write of all pieces; the result of writev, or -1 with errno.
ssize_t write_once(int fd, iovec *pieces, int count)
{
    for (;;) {
        const ssize_t written = writev(fd, pieces, count);
        if (written >= 0 || errno != EINTR)
            return written;
    }
}

void count_dropped(ConsoleStream &stream)
{
    ++stream.unreported;
    ++stream.dropped;
}

// Writes the notice of dropped lines, if one is due. False when the stream
// cannot take it: the line that follows is then dropped too.
bool write_notice(ConsoleStream &stream)
{
    if (stream.unreported == 0)
        return true;
    char notice[96];
    const int length =
        snprintf(notice, sizeof notice,
                 "%s[%" PRIu64 " line%s of output dropped: the reader was not reading]\n",
                 stream.cut_line ? "\n" : "", stream.unreported, plural(stream.unreported));
    iovec piece{notice, static_cast<std::size_t>(length)};
    const ssize_t written = write_once(stream.fd, &piece, 1);
    if (written == length) {
        stream.unreported = 0;
        stream.cut_line = false;
        return true;
    }
    if (written > 0)
        stream.cut_line = true;
    return false;
}

// The pieces as one text without the line feeds that would end an empty
// line, given where the stream stands.
std::string without_empty_lines(const iovec *pieces, int count, bool at_line_start)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        const char *bytes = static_cast<const char *>(pieces[i].iov_base);
        for (std::size_t at = 0; at < pieces[i].iov_len; ++at) {
            if (bytes[at] == '\n' && at_line_start)
                continue;
            text += bytes[at];
            at_line_start = bytes[at] == '\n';
        }
    }
    return text;
}

void write_pieces(ConsoleStream &stream, iovec *pieces, int count)
{
    std::size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    if (total == 0)
        return;
    std::lock_guard<std::mutex> guard(stream.lock);
    std::string compact;
    iovec compact_piece{};
    if (!message_log.load(std::memory_order_relaxed)) {
        compact = without_empty_lines(pieces, count, stream.at_line_start);
        if (compact.empty())
            return;
        compact_piece = {compact.data(), compact.size()};
        pieces = &compact_piece;
        count = 1;
        total = compact.size();
    }
    if (!write_notice(stream)) {
        count_dropped(stream);
        return;
    }
    const ssize_t written = write_once(stream.fd, pieces, count);
    if (written > 0) {
        int last = count - 1;
        while (pieces[last].iov_len == 0)
            --last; // total > 0: some piece has bytes
        const char *bytes = static_cast<const char *>(pieces[last].iov_base);
        stream.at_line_start =
            written == static_cast<ssize_t>(total) && bytes[pieces[last].iov_len - 1] == '\n';
    }
    if (written == static_cast<ssize_t>(total))
        return;
    if (written > 0)
        stream.cut_line = true;
    count_dropped(stream);
}

// Opens a description of the stream's file of its own, non-blocking, or
// returns -1 when the descriptor is best written as it is.
int reopen_nonblocking(int fd)
{
    struct stat info {
    };
    if (fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))
        return -1;
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

} // namespace

void console_make_nonblocking()
{
    const int standard[] = {STDOUT_FILENO, STDERR_FILENO};
    for (int i = 0; i < static_cast<int>(Stream::count); ++i) {
        const int own = reopen_nonblocking(standard[i]);
        if (own >= 0) {
            streams[i].fd = own;
            continue;
        }
        // A socket cannot be reopened: its own flags are set instead.
        struct stat info {
        };
        if (fstat(standard[i], &info) == 0 && S_ISSOCK(info.st_mode)) {
            const int flags = fcntl(standard[i], F_GETFL);
            if (flags >= 0)
                fcntl(standard[i], F_SETFL, flags | O_NONBLOCK);
        }
    }
}

void console_vprint(Stream which, const char *format, va_list args)
{
    char line[kLineBufferSize];
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(line, sizeof line, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    iovec piece{line, static_cast<std::size_t>(length)};
    std::unique_ptr<char[]> long_line;
    if (static_cast<std::size_t>(length) >= sizeof line) {
        long_line.reset(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]);
        if (long_line) {
            vsnprintf(long_line.get(), static_cast<std::size_t>(length) + 1, format, again);
            piece.iov_base = long_line.get();
        } else {
            piece.iov_len = sizeof line - 1; // out of memory: the line is cut
        }
    }
    va_end(again);
    write_pieces(stream_of(which), &piece, 1);
}

void console_print(Stream stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    console_vprint(stream, format, args);
    va_end(args);
}

void console_write(Stream stream, const char *text)
{
    console_write_pieces(stream, &text, 1);
}

void console_write_pieces(Stream stream, const char *const *texts, int count)
{
    iovec pieces[kMaxPieces];
    if (count > kMaxPieces)
        count = kMaxPieces;
    for (int i = 0; i < count; ++i)
        pieces[i] = {const_cast<char *>(texts[i]), std::strlen(texts[i])};
    write_pieces(stream_of(stream), pieces, count);
}

void console_set_message_log(bool on)
{
    message_log.store(on);
}

bool console_message_log()
{
    return message_log.load(std::memory_order_relaxed);
}

uint64_t console_dropped_lines(Stream which)
{
    ConsoleStream &stream = stream_of(which);
    std::lock_guard<std::mutex> guard(stream.lock);
    return stream.dropped;
}

void console_redirect_for_test(Stream which, int fd)
{
    ConsoleStream &stream = stream_of(which);
    std::lock_guard<std::mutex> guard(stream.lock);
    stream.fd = fd >= 0 ? fd : (which == Stream::out ? STDOUT_FILENO : STDERR_FILENO);
    stream.unreported = 0;
    stream.dropped = 0;
    stream.cut_line = false;
    stream.at_line_start = true;
}

} // namespace daemonkit
