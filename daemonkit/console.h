// Standard output and standard error of a daemon, written so that a stalled
// reader never holds the daemon back.
//
// procd reads a service's output through a pipe. When that reader stalls, a
// blocking write would stop the thread that prints, and with it an alert
// path or the event loop. Here every print is one write that does not wait: a
// line the stream cannot take at once is dropped and counted, and once the
// stream takes output again one line says how many were dropped:
//
//     [N lines of output dropped: the reader was not reading]
//
// A line the stream took only in part counts as dropped too; the notice then
// begins with a line feed, which ends the cut line. Each print is written
// whole with one write under a lock, so the lines of two threads never mix.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace daemonkit
{

enum class Stream { out, err, count };

// Makes the writes of both streams non-blocking without touching the file
// descriptions that other processes may share (each stream is reopened
// through /proc when it is a pipe, FIFO or terminal). Regular files are
// written as they are. Call it once at start-up, before other threads run.
// Until then (and in tests) prints go to descriptors 1 and 2 as they are.
void console_make_nonblocking();

// Prints like printf on the stream, all with one write; never blocks.
void console_print(Stream stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
void console_vprint(Stream stream, const char *format, va_list args);

// Prints `text` as it is (no formatting), all with one write.
void console_write(Stream stream, const char *text);

// Prints the pieces one after the other as one write, for output too long to
// format into a buffer (a received frame of 100 KiB).
void console_write_pieces(Stream stream, const char *const *pieces, int count);

// Lines of the stream dropped since the start.
uint64_t console_dropped_lines(Stream stream);

// The log of received messages (option log_messages): on by default. Off,
// the daemon leaves out the lines that print each received message, and
// every stream leaves out empty lines, so that a busy peer does not push
// the other lines out of a small log ring. Set it before other threads run.
void console_set_message_log(bool on);
bool console_message_log();

// The ending of a noun counted `count` times: "1 alert", "2 alerts", "0 alerts".
constexpr const char *plural(unsigned long long count)
{
    return count == 1 ? "" : "s";
}

// The verb after `count` things: "1 alert was", "2 alerts were".
constexpr const char *was_were(unsigned long long count)
{
    return count == 1 ? "was" : "were";
}

// Texts that a record or a document may leave unset print as empty texts.
inline const char *text_or_empty(const char *text)
{
    return text ? text : "";
}

// Test hook: writes of `stream` go to `fd` (not owned) from now on, with the
// drop count and notice state reset; -1 restores the standard descriptor.
void console_redirect_for_test(Stream stream, int fd);

} // namespace daemonkit
