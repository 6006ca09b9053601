/*
 * Stores outbox payloads in a file holding one JSON object per line. load reads the file back,
 * skips blank lines and keeps only the lines that parse as JSON objects. append adds lines with
 * O_APPEND, and rewrite replaces the file through a temporary file, fsync and rename, or removes
 * it when given no payloads. lines_ counts the lines the file holds, skipped ones included, so
 * clear can return without touching the filesystem when it is 0.
 */
#include "mqtt/outbox_file.h"

#include "daemonkit/owners.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{

bool is_json_object(const std::string &line)
{
    // A cheap check before the parse: a line without braces at both ends cannot be an object.
    if (line.empty() || line.front() != '{' || line.back() != '}')
        return false;
    json_object *parsed = json_tokener_parse(line.c_str());
    const bool object = parsed && json_object_is_type(parsed, json_type_object);
    json_object_put(parsed);
    return object;
}

bool write_all(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        // An interrupted write is retried; a write of zero bytes ends the loop as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string joined(const std::vector<std::string> &payloads)
{
    std::string data;
    for (const std::string &payload : payloads)
        data += payload + "\n";
    return data;
}

struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};

} // namespace

OutboxFile::Loaded OutboxFile::load()
{
    Loaded loaded;
    std::unique_ptr<FILE, FileCloser> file(fopen(path_.c_str(), "re"));
    if (!file) {
        // A missing file is an empty outbox and counts as success; any other open failure leaves
        // ok false.
        loaded.ok = errno == ENOENT;
        return loaded;
    }
    char *line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, file.get())) >= 0) {
        std::string text(line, static_cast<std::size_t>(length));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (text.empty())
            continue;
        if (is_json_object(text))
            loaded.payloads.push_back(std::move(text));
        else
            ++loaded.skipped;
    }
    loaded.ok = !ferror(file.get());
    free(line);
    // Skipped lines are counted too, because they stay in the file until it is rewritten.
    lines_ = loaded.payloads.size() + loaded.skipped;
    return loaded;
}

bool OutboxFile::append(const std::vector<std::string> &payloads)
{
    if (payloads.empty())
        return true;
    daemonkit::UniqueFd fd(open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (fd.get() < 0 || !write_all(fd.get(), joined(payloads)))
        return false;
    lines_ += payloads.size();
    return true;
}

bool OutboxFile::rewrite(const std::vector<std::string> &payloads)
{
    if (payloads.empty()) {
        // No payloads means no file; a file that is already gone counts as removed.
        const bool removed = unlink(path_.c_str()) == 0 || errno == ENOENT;
        if (removed)
            lines_ = 0;
        return removed;
    }
    std::string temporary = path_ + ".XXXXXX";
    // The temporary name sits next to the target, so the rename stays within one directory.
    daemonkit::UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    const bool written = write_all(fd.get(), joined(payloads)) && fsync(fd.get()) == 0;
    // Saved before the close in fd.reset() can overwrite errno.
    const int saved = errno;
    fd.reset();
    if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
        // errno ends up naming the step that failed, rename when the write succeeded, and is set
        // again after the unlink.
        const int failure = written ? errno : saved;
        unlink(temporary.c_str());
        errno = failure;
        return false;
    }
    lines_ = payloads.size();
    return true;
}

bool OutboxFile::clear()
{
    if (lines_ == 0)
        return true;
    // The file is emptied rather than removed; a missing file also counts as cleared.
    if (truncate(path_.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    lines_ = 0;
    return true;
}
