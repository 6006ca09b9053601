// Include in exactly one file of a program that uses ZeroMQ.
//
// libzmq is not built with ThreadSanitizer: the hand-over of message data
// between its I/O thread and the caller's thread goes through lock-free
// queues that ThreadSanitizer cannot see, so it reports races inside libzmq
// (free, recv and memcpy called from libzmq). Under ThreadSanitizer builds
// these reports are suppressed; other builds get nothing from this header.
// The hook keeps default visibility: programs hide their own symbols, and the
// sanitizer runtime finds the hook only in the program's dynamic table.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so\n"
           "race:libzmq.so\n";
}
#endif
