// What the SMS daemon did with our files: smstools3 moves each file it has
// taken from the outgoing directory to its sent or failed directory, keeping
// its name.
#pragma once

#include <cstddef>

// Number of files in `dir` whose names are one of the stems (the file-name
// part of a spool path prefix) followed by digits only, as the spool writer
// names them. Null stems are skipped; equal stems count once. -1 when the
// directory cannot be read.
long count_spool_files(const char *dir, const char *const *path_prefixes, std::size_t count);
