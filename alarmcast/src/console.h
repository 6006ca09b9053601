// Standard output shared by the main thread and the IEC subscriber thread.
#pragma once

#include <cstdio>

// Holds the stdio lock of standard output for a scope, so that a line built
// from several calls is never split by the other thread's output. The lock is
// recursive: nested guards and single printf calls inside a guard are fine.
class StdoutLock
{
  public:
    StdoutLock() { flockfile(stdout); }
    ~StdoutLock() { funlockfile(stdout); }
    StdoutLock(const StdoutLock &) = delete;
    StdoutLock &operator=(const StdoutLock &) = delete;
};

// Texts that a record or a document may leave unset print as empty texts.
inline const char *text_or_empty(const char *text)
{
    return text ? text : "";
}
