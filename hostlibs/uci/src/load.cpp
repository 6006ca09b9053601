// The file backend: locating, opening and loading a package, listing the
// configuration directory, and replaying delta files.
#include "uci_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace uci_detail
{

namespace
{

// These owning wrappers let the early exits and thrown errors below close the stream and free
// malloc'd paths without explicit cleanup.
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using CharPtr = std::unique_ptr<char, FreeDeleter>;

// Missing files and non-regular files are "not found"; anything that fails
// after that is an I/O error. The file is read under a shared lock.
FilePtr open_stream(const char *filename)
{
    // A path that is missing or is not a regular file, such as a directory, gives UCI_ERR_NOTFOUND
    // rather than an I/O error.
    struct stat st;
    if (stat(filename, &st) < 0 || !S_ISREG(st.st_mode))
        throw_error(UCI_ERR_NOTFOUND);
    int fd = open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw_error(UCI_ERR_IO);
    // ENOSYS means the file system has no locking, so reading goes on unlocked; until fdopen
    // succeeds the descriptor has no owner, so each failure closes it by hand.
    if (flock(fd, LOCK_SH) < 0 && errno != ENOSYS) {
        close(fd);
        throw_error(UCI_ERR_IO);
    }
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        throw_error(UCI_ERR_IO);
    }
    return FilePtr(f);
}

CharPtr join_path(const char *dir, const char *name)
{
    char *path = nullptr;
    if (asprintf(&path, "%s/%s", dir, name) < 0)
        throw_error(UCI_ERR_MEM);
    return CharPtr(path);
}

bool file_exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

int delta_command(char c)
{
    // Example: ^net.lan=2 is a reorder; a line with no known prefix character is a change, and its
    // first character stays part of the package name.
    switch (c) {
    case '^':
        return UCI_CMD_REORDER;
    case '-':
        return UCI_CMD_REMOVE;
    case '@':
        return UCI_CMD_RENAME;
    case '+':
        return UCI_CMD_ADD;
    case '|':
        return UCI_CMD_LIST_ADD;
    case '~':
        return UCI_CMD_LIST_DEL;
    default:
        return UCI_CMD_CHANGE;
    }
}

// Parses "[prefix]pkg.section[.option][=value]" into ptr; returns the command.
int parse_delta_tuple(uci_context *ctx, uci_ptr *ptr)
{
    uci_parse_context *pctx = ctx->pctx;
    char *arg = pctx_str(pctx, next_arg(ctx, false, false, false));
    if (pctx->buf[pctx->pos])
        throw_error(UCI_ERR_INVAL); // more than one argument on the line
    int cmd = delta_command(*arg);
    if (cmd != UCI_CMD_CHANGE)
        arg++;
    do_parse_ptr(ctx, ptr, arg);
    // Delta lines must name a plain section, so @type[i] lookups are refused; a reorder also needs
    // a value and no option, a rename a valid new name, and list commands an option.
    bool ok = ptr->section && !(ptr->flags & kLookupExtended);
    if (cmd == UCI_CMD_REORDER)
        ok = ok && ptr->value && !ptr->option;
    else if (cmd == UCI_CMD_RENAME)
        ok = ok && ptr->value && validate_name(ptr->value);
    else if (cmd == UCI_CMD_LIST_ADD || cmd == UCI_CMD_LIST_DEL)
        ok = ok && ptr->option;
    if (!ok)
        throw_error(UCI_ERR_INVAL);
    return cmd;
}

void apply_delta(uci_context *ctx, uci_package *p, int cmd, uci_ptr *ptr)
{
    switch (cmd) {
    case UCI_CMD_REORDER:
        // A reorder needs the section to exist; the value is read as a decimal position, so
        // ^net.lan=2 moves lan to position 2.
        expand_ptr(ctx, ptr, true);
        if (!ptr->s)
            throw_error(UCI_ERR_NOTFOUND);
        do_reorder(ctx, ptr->s, static_cast<int>(strtol(ptr->value, nullptr, 10)));
        break;
    case UCI_CMD_RENAME:
        do_rename(ctx, ptr);
        break;
    case UCI_CMD_REMOVE:
        do_delete(ctx, ptr);
        break;
    case UCI_CMD_LIST_ADD:
        do_add_list(ctx, ptr);
        break;
    case UCI_CMD_LIST_DEL:
        do_del_list(ctx, ptr);
        break;
    default: // UCI_CMD_ADD, UCI_CMD_CHANGE
        do_set(ctx, ptr);
        // A + line creates the section under the name recorded in the file, since do_set passes
        // ptr->section to alloc_section, and then marks it anonymous.
        if (cmd == UCI_CMD_ADD && !ptr->option && ptr->last && ptr->last->type == UCI_TYPE_SECTION)
            uci_to_section(ptr->last)->anonymous = true;
        break;
    }
    (void)p;
}

void apply_delta_line(uci_context *ctx, uci_package *p)
{
    uci_ptr ptr;
    int cmd = parse_delta_tuple(ctx, &ptr);
    // A delta file holds changes for one package; a line naming another package is a parse error,
    // which the replay loop skips.
    if (strcmp(ptr.package, p->e.name) != 0)
        throw_error(UCI_ERR_PARSE);
    if (ctx->flags & UCI_FLAG_SAVED_DELTA)
        add_delta(&p->saved_delta, cmd, ptr.section, ptr.option, ptr.value);
    ptr.p = p;
    bool internal = ctx->internal;
    // Marking the context internal stops record and do_reorder from logging the replayed change
    // into p->delta again; the old value is restored on both paths.
    ctx->internal = true;
    try {
        apply_delta(ctx, p, cmd, &ptr);
    } catch (...) {
        ctx->internal = internal;
        throw;
    }
    ctx->internal = internal;
}

// Applies every line it can; a malformed or inapplicable line is skipped.
void replay_delta_file(uci_context *ctx, FILE *f, uci_package *p)
{
    // A fresh parse context is bound to the delta file; any earlier one is discarded first, and
    // this one is released at the end.
    cleanup_parse_context(ctx);
    alloc_parse_context(ctx);
    uci_parse_context *pctx = ctx->pctx;
    pctx->file = f;
    while (!feof(f) && !ferror(f)) {
        // Each pass reads one line from the start of the buffer; empty lines are skipped, and a
        // UciError from a line is dropped so later lines still apply.
        pctx->pos = 0;
        getln(ctx, 0);
        if (!pctx->buf[0])
            continue;
        try {
            apply_delta_line(ctx, p);
        } catch (const UciError &) {
        }
    }
    cleanup_parse_context(ctx);
}

} // namespace

void load_deltas(uci_context *ctx, uci_package *p)
{
    // Only packages loaded by name from a configuration directory have deltas; directories are
    // tried in list order, so the save directory, kept last, applies last.
    if (!p->has_delta)
        return;
    uci_element *e;
    uci_foreach_element(&ctx->delta_path, e)
    {
        CharPtr path = join_path(e->name, p->e.name);
        FilePtr f;
        try {
            f = open_stream(path.get());
        } catch (const UciError &) {
            continue; // no delta file in this directory
        }
        replay_delta_file(ctx, f.get(), p);
    }
}

uci_package *file_backend_load(uci_context *ctx, const char *name)
{
    CharPtr filename;
    const char *pkgname = name;
    bool in_confdir = false;
    bool uses_conf2 = false;

    // Example: ./net and /tmp/net load that file under package name net with no deltas, while .net
    // is refused.
    if (name[0] == '.' && name[1] != '/')
        throw_error(UCI_ERR_NOTFOUND); // relative paths must start with "./"
    if (name[0] == '.' || name[0] == '/') {
        filename.reset(xstrdup(name));
        pkgname = strrchr(name, '/') + 1;
    } else {
        check(validate_package(name));
        // For a plain name, a file in conf2dir takes precedence when it exists; otherwise the name
        // is looked up in confdir.
        if (ctx->conf2dir && ctx->conf2dir[0]) {
            filename = join_path(ctx->conf2dir, name);
            uses_conf2 = file_exists(filename.get());
        }
        if (!uses_conf2)
            filename = join_path(ctx->confdir, name);
        in_confdir = true;
    }

    FilePtr f = open_stream(filename.get());
    uci_package *package = nullptr;
    // After import the package takes ownership of the path string, and deltas are replayed only
    // for names resolved in a directory.
    do_import(ctx, f.get(), pkgname, &package, true);
    package->path = filename.release();
    package->has_delta = in_confdir;
    package->uses_conf2 = uses_conf2;
    load_deltas(ctx, package);
    package->backend = ctx->backend;
    return package;
}

char **file_backend_list(uci_context *ctx)
{
    CharPtr pattern = join_path(ctx->confdir, "*");
    glob_t g;
    // A glob with no matches also fails, so an empty directory is reported as UCI_ERR_NOTFOUND.
    if (glob(pattern.get(), 0, nullptr, &g) != 0) {
        globfree(&g);
        throw_error(UCI_ERR_NOTFOUND);
    }
    size_t n = 0, bytes = 0;
    const char **names = static_cast<const char **>(calloc(g.gl_pathc + 1, sizeof(char *)));
    if (!names) {
        globfree(&g);
        throw_error(UCI_ERR_MEM);
    }
    for (size_t i = 0; i < g.gl_pathc; i++) {
        struct stat st;
        const char *base = strrchr(g.gl_pathv[i], '/');
        base = base ? base + 1 : g.gl_pathv[i];
        // Only regular files whose base name has no dot and is a valid package name are kept; the
        // kept names still point into glob's memory.
        if (stat(g.gl_pathv[i], &st) != 0 || !S_ISREG(st.st_mode) || strchr(base, '.') ||
            !validate_package(base))
            continue;
        names[n++] = base;
        bytes += strlen(base) + 1;
    }
    // One block: the NULL-terminated pointer array followed by the strings.
    auto **list = static_cast<char **>(malloc((n + 1) * sizeof(char *) + bytes));
    if (list) {
        // Example: network and system need 3 pointers followed by 8 + 7 bytes of strings, copied
        // out before globfree releases the originals.
        char *buf = reinterpret_cast<char *>(list + n + 1);
        for (size_t i = 0; i < n; i++) {
            list[i] = strcpy(buf, names[i]);
            buf += strlen(buf) + 1;
        }
        list[n] = nullptr;
    }
    free(names);
    globfree(&g);
    if (!list)
        throw_error(UCI_ERR_MEM);
    return list;
}

uci_package *do_load(uci_context *ctx, const char *name)
{
    // The backend's load entry is only checked; loading always goes through file_backend_load,
    // which throws instead of returning null.
    check(name != nullptr && ctx->backend && ctx->backend->load);
    return file_backend_load(ctx, name);
}

} // namespace uci_detail

using namespace uci_detail;

extern "C" {

int uci_load(uci_context *ctx, const char *name, uci_package **package)
{
    return guard(ctx, [&] {
        uci_package *p = do_load(ctx, name);
        if (package)
            *package = p;
    });
}

int uci_unload(uci_context *ctx, uci_package *p)
{
    return guard(ctx, [&] {
        check(p != nullptr);
        free_package(p);
    });
}

} // extern "C"
