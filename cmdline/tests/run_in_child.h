// Runs a piece of code in a forked child with standard output and standard
// error captured, for code that may end the process (exit) on its own.
#pragma once

#include <string>

struct ChildOutcome {
    std::string out;
    std::string err;
    int status; // exit status, or 128 + signal number when killed by a signal
};

// `body` runs in the child; when it returns, the child exits with status 0.
template <typename Body> ChildOutcome run_in_child(Body &&body);

// Implementation details below.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace child_detail
{

inline std::string read_all(FILE *file)
{
    std::string text;
    rewind(file);
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, count);
    fclose(file);
    return text;
}

} // namespace child_detail

template <typename Body> ChildOutcome run_in_child(Body &&body)
{
    // Nothing buffered in the parent may be written twice by the child.
    fflush(stdout);
    fflush(stderr);
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    if (!out || !err)
        abort();
    const pid_t pid = fork();
    if (pid < 0)
        abort();
    if (pid == 0) {
        if (dup2(fileno(out), STDOUT_FILENO) < 0 || dup2(fileno(err), STDERR_FILENO) < 0)
            _exit(120);
        body();
        fflush(stdout);
        _exit(0);
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR)
            abort();
    }
    ChildOutcome outcome;
    outcome.out = child_detail::read_all(out);
    outcome.err = child_detail::read_all(err);
    outcome.status =
        WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return outcome;
}
