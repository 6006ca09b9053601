#include "test_support.h"

#include "spool/spool_writer.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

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
        if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0)
            continue;
        const std::string digits = name.substr(stem.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        files.push_back({name, std::stoll(digits), read_file(dir + "/" + name)});
    }
    std::sort(files.begin(), files.end(),
              [](const SpoolFile &a, const SpoolFile &b) { return a.millis < b.millis; });
    return files;
}

bool TestQueue::write_all()
{
    bool all = true;
    while (const QueuedAlert *alert = queue.front()) {
        int error = 0;
        all = write_spool_file(alert->path_prefix, alert->recipient, alert->text, error) ==
                  SpoolResult::written &&
              all;
        queue.pop();
    }
    return all;
}
