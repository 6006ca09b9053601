/*
 * Lists a directory's entries and picks out numbered spool files from them, reading each file
 * whole and ordering the result by the number in its name.
 */
#include "spool_files.h"

#include "test_files.h"

#include <dirent.h>

#include <algorithm>

namespace testsupport
{

std::vector<std::string> dir_entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *handle = opendir(dir.c_str())) {
        while (const dirent *entry = readdir(handle)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(handle);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<SpoolFile> spool_files(const std::string &dir, const std::string &stem)
{
    std::vector<SpoolFile> files;
    for (const std::string &name : dir_entries(dir)) {
        // The name must be longer than the stem, so a file named exactly like the stem is skipped:
        // it carries no number.
        if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0)
            continue;
        const std::string digits = name.substr(stem.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        files.push_back({name, std::stoll(digits), read_file(dir + "/" + name)});
    }
    // Sorting by the parsed number rather than by name keeps "send_sms9" before "send_sms10",
    // which a plain string sort would reverse.
    std::sort(files.begin(), files.end(),
              [](const SpoolFile &a, const SpoolFile &b) { return a.millis < b.millis; });
    return files;
}

} // namespace testsupport
