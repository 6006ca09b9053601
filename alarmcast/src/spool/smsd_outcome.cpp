/*
 * Counts the files in a directory whose names follow the spool writer's pattern for any of the
 * given prefixes' file-name parts.
 */
#include "spool/smsd_outcome.h"

#include <cstring>
#include <dirent.h>

namespace
{

const char *file_stem(const char *path_prefix)
{
    const char *slash = std::strrchr(path_prefix, '/');
    return slash ? slash + 1 : path_prefix;
}

bool named_like_ours(const char *name, const char *stem)
{
    const std::size_t length = std::strlen(stem);
    // The stem must be followed by at least one character, and all of them must be digits: stem
    // sms_ matches sms_1712 but not sms_ or sms_12a.
    if (std::strncmp(name, stem, length) != 0 || name[length] == '\0')
        return false;
    for (const char *c = name + length; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

} // namespace

long count_spool_files(const char *dir, const char *const *path_prefixes, std::size_t count)
{
    DIR *folder = opendir(dir);
    if (!folder)
        return -1;
    long found = 0;
    while (const dirent *entry = readdir(folder)) {
        for (std::size_t i = 0; i < count; ++i) {
            if (path_prefixes[i] && named_like_ours(entry->d_name, file_stem(path_prefixes[i]))) {
                ++found;
                // Stopping at the first match means a name matched by several equal stems is
                // counted once.
                break;
            }
        }
    }
    closedir(folder);
    return found;
}
