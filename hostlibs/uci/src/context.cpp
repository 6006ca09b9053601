// Context life cycle, directories, backend and error texts.
#include "uci_internal.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace uci_detail
{

// The defaults are writable arrays rather than literals so a context's char * fields can point at
// them, and free_dir can tell them from heap copies by address.
static char confdir_default[] = UCI_CONFDIR;
static char savedir_default[] = UCI_SAVEDIR;
static char conf2dir_default[] = UCI_CONF2DIR;
const char *const default_confdir = confdir_default;
const char *const default_savedir = savedir_default;
const char *const default_conf2dir = conf2dir_default;

uci_package *file_backend_load(uci_context *ctx, const char *name);
char **file_backend_list(uci_context *ctx);

// Entry points for callers that go through ctx->backend directly: failures
// come back as NULL with ctx->err set, never as an exception.
static uci_package *backend_load(uci_context *ctx, const char *name)
{
    uci_package *p = nullptr;
    guard(ctx, [&] { p = file_backend_load(ctx, name); });
    return p;
}

static char **backend_list(uci_context *ctx)
{
    char **list = nullptr;
    guard(ctx, [&] { list = file_backend_list(ctx); });
    return list;
}

// The element's list links point back at themselves, an empty circular list, and the name "file"
// is the only one uci_set_backend accepts.
static uci_backend file_backend = {
    {{&file_backend.e.list, &file_backend.e.list}, UCI_TYPE_BACKEND, const_cast<char *>("file")},
    backend_list,
    backend_load,
    nullptr,
    nullptr,
    nullptr,
};

// Indexed by error code; uci_get_errorstr maps any code outside 0..UCI_ERR_LAST-1 to "Unknown
// error" before indexing.
static const char *const error_text[UCI_ERR_LAST] = {
    "Success",   "Out of memory", "Invalid argument", "Entry not found",
    "I/O error", "Parse error",   "Duplicate entry",  "Unknown error",
};

// Frees only the heap copies made by the setters; the static defaults are recognised by address,
// and a null conf2dir goes to free, which ignores it.
static void free_dir(char *dir)
{
    if (dir != confdir_default && dir != savedir_default && dir != conf2dir_default)
        free(dir);
}

} // namespace uci_detail

using namespace uci_detail;

extern "C" {

uci_context *uci_alloc_context(void)
{
    auto *ctx = static_cast<uci_context *>(calloc(1, sizeof(uci_context)));
    if (!ctx)
        return nullptr;
    list_init(&ctx->root);
    list_init(&ctx->delta_path);
    list_init(&ctx->backends);
    // New contexts start strict and keep the delta lines read while loading a package in its
    // saved_delta list.
    ctx->flags = static_cast<uci_flags>(UCI_FLAG_STRICT | UCI_FLAG_SAVED_DELTA);
    ctx->confdir = confdir_default;
    ctx->savedir = savedir_default;
    ctx->conf2dir = conf2dir_default;
    try {
        // The delta path starts with one entry, the default save directory, and the setters below
        // keep the save directory as its last entry.
        uci_element *e = alloc_generic(UCI_TYPE_PATH, savedir_default, sizeof(uci_element));
        list_add(&ctx->delta_path, &e->list);
    } catch (const UciError &) {
        free(ctx);
        return nullptr;
    }
    // The shared backend element is listed by pointer only; it is never linked
    // into a context list, so contexts stay independent.
    ctx->backend = &file_backend;
    return ctx;
}

void uci_free_context(uci_context *ctx)
{
    uci_element *e, *tmp;
    if (!ctx)
        return;
    // Directory strings go first, then any parse state, the loaded packages and the delta path
    // elements; a null context is ignored.
    free_dir(ctx->confdir);
    free_dir(ctx->savedir);
    free_dir(ctx->conf2dir);
    cleanup_parse_context(ctx);
    uci_foreach_element_safe(&ctx->root, tmp, e) free_package(uci_to_package(e));
    uci_foreach_element_safe(&ctx->delta_path, tmp, e) free_element(e);
    free(ctx->buf);
    free(ctx);
}

int uci_set_confdir(uci_context *ctx, const char *dir)
{
    return guard(ctx, [&] {
        check(dir != nullptr);
        // The copy is made before the old directory is released, so a failed allocation leaves the
        // context unchanged.
        char *copy = xstrdup(dir);
        free_dir(ctx->confdir);
        ctx->confdir = copy;
    });
}

int uci_set_conf2dir(uci_context *ctx, const char *dir)
{
    return guard(ctx, [&] {
        // A null or empty dir turns the secondary directory off, so file_backend_load then reads
        // only confdir.
        char *copy = (dir && *dir) ? xstrdup(dir) : nullptr;
        free_dir(ctx->conf2dir);
        ctx->conf2dir = copy;
    });
}

int uci_set_savedir(uci_context *ctx, const char *dir)
{
    return guard(ctx, [&] {
        check(dir != nullptr);
        char *copy = xstrdup(dir);
        // An existing entry for dir is unlinked and moved to the end instead of being added twice;
        // the previous save directory's entry stays in the list, so its deltas are still replayed.
        uci_element *e = lookup_list(&ctx->delta_path, dir);
        if (e) {
            list_del(&e->list);
        } else {
            try {
                e = alloc_generic(UCI_TYPE_PATH, dir, sizeof(uci_element));
            } catch (...) {
                free(copy);
                throw;
            }
        }
        list_add(&ctx->delta_path, &e->list); // the save directory is always last
        free_dir(ctx->savedir);
        ctx->savedir = copy;
    });
}

int uci_add_delta_path(uci_context *ctx, const char *dir)
{
    return guard(ctx, [&] {
        check(dir != nullptr);
        // A directory already in the path, the save directory included, is rejected as a
        // duplicate.
        if (lookup_list(&ctx->delta_path, dir))
            throw_error(UCI_ERR_DUPLICATE);
        uci_element *e = alloc_generic(UCI_TYPE_PATH, dir, sizeof(uci_element));
        // Keep the save directory at the end of the list.
        list_insert(ctx->delta_path.prev->prev, &e->list);
    });
}

int uci_set_backend(uci_context *ctx, const char *name)
{
    return guard(ctx, [&] {
        check(name != nullptr);
        // Only the built-in file backend exists, so any other name is reported as not found.
        if (strcmp(name, file_backend.e.name) != 0)
            throw_error(UCI_ERR_NOTFOUND);
        ctx->backend = &file_backend;
    });
}

int uci_list_configs(uci_context *ctx, char ***list)
{
    return guard(ctx, [&] {
        // This always lists through the file backend, whatever ctx->backend is; the result is one
        // malloc block of pointers and strings, released with a single free.
        check(list != nullptr);
        *list = file_backend_list(ctx);
    });
}

void uci_get_errorstr(uci_context *ctx, char **dest, const char *prefix)
{
    // A null context is reported as an invalid argument.
    int err = ctx ? ctx->err : UCI_ERR_INVAL;
    if (err < 0 || err >= UCI_ERR_LAST)
        err = UCI_ERR_UNKNOWN;

    char info[256] = "";
    if (err == UCI_ERR_PARSE && ctx->pctx) {
        uci_parse_context *pctx = ctx->pctx;
        snprintf(info, sizeof(info), " (%s) at line %d, byte %zu",
                 pctx->reason ? pctx->reason : "unknown", pctx->line, pctx->byte);
    }
    const char *sep = prefix ? ": " : "";
    if (!prefix)
        prefix = "";
    // With dest the text comes back in a malloc'd string, set to null if asprintf fails; without
    // it the text goes to stderr with a newline.
    if (dest) {
        if (asprintf(dest, "%s%s%s%s", prefix, sep, error_text[err], info) < 0)
            *dest = nullptr;
    } else {
        fprintf(stderr, "%s%s%s%s\n", prefix, sep, error_text[err], info);
    }
}

void uci_perror(uci_context *ctx, const char *str)
{
    uci_get_errorstr(ctx, nullptr, str);
}

} // extern "C"
