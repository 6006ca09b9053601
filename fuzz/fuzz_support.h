// Helpers shared by the fuzz targets: a private scratch folder, a quiet
// standard output, an instant spool-writer pause, and the check of what a
// target promises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzz
{

// A folder created under $TMPDIR (or /tmp) at the first call and removed
// with its contents when the process exits normally.
const std::string &scratch_dir();

// Creates the folder `path` (mode 0700); true when it exists afterwards.
bool make_dir(const std::string &path);

// Writes `size` bytes to `path`; false when that fails.
bool write_file(const std::string &path, const void *data, std::size_t size);

// Removes every entry of `dir` (not the folder itself).
void empty_dir(const std::string &dir);

// Sends standard output to /dev/null: the programs under test print every
// message they handle, which would drown libFuzzer's own reports (those go
// to standard error and stay).
void silence_stdout();

// Ends the run as a finding when what the code under test promises does not
// hold: libFuzzer reports the abort with the input.
inline void check(bool promise_holds)
{
    if (!promise_holds)
        std::abort();
}

} // namespace fuzz
