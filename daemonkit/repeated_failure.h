// A failure that repeats every second (a missing ubus object, a server that
// does not accept), reported when it starts and when it ends, with a count,
// instead of once a second: a router's log ring (64 KiB) would otherwise
// fill with one line and lose every other.
#pragma once

#include "console.h"

#include <cstdint>

namespace daemonkit
{

class RepeatedFailure
{
  public:
    // `first_line` is printed on the first failure of a run; `end_format`
    // (one %llu: the failures of the run) when the run ends after more than
    // one failure. Either may be null: nothing is printed then (a caller
    // that words the first line itself does so when failed() says so). Both
    // texts must outlive the reporter.
    RepeatedFailure(Stream stream, const char *first_line, const char *end_format)
        : stream_(stream), first_line_(first_line), end_format_(end_format)
    {
    }

    // True for the first failure of a run.
    bool failed()
    {
        if (run_++ != 0)
            return false;
        if (first_line_)
            console_write(stream_, first_line_);
        return true;
    }

    // The failure is over (the call worked again).
    void ended()
    {
        if (run_ > 1 && end_format_)
            console_print(stream_, end_format_, static_cast<unsigned long long>(run_));
        run_ = 0;
    }

    // Failures of the current run; 0 while things work.
    uint64_t run() const { return run_; }

  private:
    Stream stream_;
    const char *first_line_;
    const char *end_format_;
    uint64_t run_ = 0;
};

} // namespace daemonkit
