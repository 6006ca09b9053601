/*
 * Loads and saves the notified-states file. The constructor parses its kind-tab-name-tab-state
 * lines into a map keyed by kind and name, and get answers from that map. set changes one entry
 * and rewrites the whole file through write, which prints only the first of a run of failed
 * writes. forget empties the map and removes the file.
 */
#include "notified_states.h"

#include "daemonkit/console.h"
#include "daemonkit/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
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

} // namespace

NotifiedStates::NotifiedStates(std::string path) : path_(std::move(path))
{
    if (path_.empty())
        return;
    FILE *file = std::fopen(path_.c_str(), "r");
    if (!file)
        return;
    // A line longer than the buffer arrives in pieces, and each piece is parsed as a line of its
    // own.
    char line[1024];
    while (std::fgets(line, sizeof line, file)) {
        // Cuts the line break; a last line without one is kept whole.
        line[std::strcspn(line, "\n")] = '\0';
        char *name = std::strchr(line, '\t');
        char *state = name ? std::strchr(name + 1, '\t') : nullptr;
        if (!state)
            continue;
        *name++ = '\0';
        *state++ = '\0';
        // An unknown kind word leaves the line unused; a later line for the same kind and name
        // overrides an earlier one.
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
    // With no path the constructor read nothing and set keeps nothing, so get never finds an
    // entry.
    if (path_.empty() || !fits_a_line(name) || !fits_a_line(state))
        return;
    std::string &kept = states_[{kind, name}];
    // An unchanged state does not rewrite the file.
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
    std::string content;
    for (const auto &[key, state] : states_)
        content += std::string(kKindNames[static_cast<int>(key.first)]) + "\t" + key.second + "\t" +
                   state + "\n";
    // An empty error before the write means the previous write succeeded, so only the first
    // failure after a success is printed.
    const bool first = write_error_.empty();
    write_error_ = daemonkit::replace_file(path_, content);
    // Once per run of failures: the next restart may notify again.
    if (first && !write_error_.empty())
        daemonkit::console_print(daemonkit::Stream::err,
                                 "regwatch: cannot keep the notified states (%s)\n",
                                 write_error_.c_str());
}

} // namespace regwatch
