#include "notified_states.h"

#include "daemonkit/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace regwatch
{
namespace
{

constexpr const char *kKindNames[] = {"alarm", "device"};
static_assert(sizeof kKindNames / sizeof kKindNames[0] ==
              static_cast<std::size_t>(NotifiedStates::Kind::count));

bool fits_a_line(const std::string &text)
{
    return text.find_first_of("\t\r\n") == std::string::npos;
}

// Makes the directory of `path` (one level, as /var/run/regwatch).
void make_parent(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        mkdir(path.substr(0, slash).c_str(), 0755);
}

} // namespace

NotifiedStates::NotifiedStates(std::string path) : path_(std::move(path))
{
    if (path_.empty())
        return;
    FILE *file = std::fopen(path_.c_str(), "r");
    if (!file)
        return;
    char line[1024];
    while (std::fgets(line, sizeof line, file)) {
        line[std::strcspn(line, "\n")] = '\0';
        char *name = std::strchr(line, '\t');
        char *state = name ? std::strchr(name + 1, '\t') : nullptr;
        if (!state)
            continue;
        *name++ = '\0';
        *state++ = '\0';
        for (std::size_t k = 0; k < static_cast<std::size_t>(Kind::count); ++k)
            if (std::strcmp(line, kKindNames[k]) == 0)
                states_[{static_cast<Kind>(k), name}] = state;
    }
    std::fclose(file);
}

std::optional<std::string> NotifiedStates::get(Kind kind, const std::string &name) const
{
    const auto found = states_.find({kind, name});
    if (found == states_.end())
        return std::nullopt;
    return found->second;
}

void NotifiedStates::set(Kind kind, const std::string &name, const std::string &state)
{
    if (path_.empty() || !fits_a_line(name) || !fits_a_line(state))
        return;
    std::string &kept = states_[{kind, name}];
    if (kept == state)
        return;
    kept = state;
    write();
}

void NotifiedStates::forget()
{
    states_.clear();
    if (!path_.empty())
        unlink(path_.c_str());
}

void NotifiedStates::write()
{
    make_parent(path_);
    const std::string temporary = path_ + ".new";
    FILE *file = std::fopen(temporary.c_str(), "w");
    bool ok = file != nullptr;
    for (const auto &[key, state] : states_)
        if (ok)
            ok = std::fprintf(file, "%s\t%s\t%s\n", kKindNames[static_cast<int>(key.first)],
                              key.second.c_str(), state.c_str()) > 0;
    const int error = errno;
    if (file && std::fclose(file) != 0)
        ok = false;
    if (ok && std::rename(temporary.c_str(), path_.c_str()) == 0) {
        write_error_.clear();
        return;
    }
    const bool first = write_error_.empty();
    write_error_ = path_ + ": " + std::strerror(ok ? errno : error);
    unlink(temporary.c_str());
    // Once per run of failures: the next restart may notify again.
    if (first)
        daemonkit::console_print(daemonkit::Stream::err, "cannot keep the notified states (%s)\n",
                                 write_error_.c_str());
}

} // namespace regwatch
