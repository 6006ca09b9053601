// Private parts of libuci: the parser context, element helpers and the error
// path. Internal functions report failures by throwing UciError; every public
// entry point catches it (uci_guard), stores the code in ctx->err and returns it.
#pragma once

#include <uci.h>

#include <cstddef>
#include <cstdio>

struct uci_parse_context {
    // Public for error reporting through uci_perror / uci_get_errorstr.
    const char *reason;
    int line;
    size_t byte;

    // Private.
    struct uci_package *package; // package being filled
    struct uci_section *section; // section that option/list lines attach to
    bool merge;                  // package belongs to the caller (uci_import merge mode)
    FILE *file;
    const char *name;   // package name to create on the first config line
    char *package_name; // owned copy of a name taken from a "package" line
    char *buf;          // the logical line; grows as needed, NUL-terminated
    size_t bufsz;
    size_t buf_filled; // bytes of the buffer holding read data
    size_t pos;        // parser offset within buf
    size_t semicolon;  // offset of a ';' overwritten by a word's terminator, or SIZE_MAX
};

namespace uci_detail
{

// In C++ the lookup flags are scoped inside struct uci_ptr.
constexpr int kLookupDone = uci_ptr::UCI_LOOKUP_DONE;
constexpr int kLookupComplete = uci_ptr::UCI_LOOKUP_COMPLETE;
constexpr int kLookupExtended = uci_ptr::UCI_LOOKUP_EXTENDED;

struct UciError {
    int code;
};

[[noreturn]] void throw_error(int code);
[[noreturn]] void parse_error(uci_context *ctx, const char *reason);

// Runs fn with ctx->err cleared; a thrown UciError becomes the return value.
template <class Fn> int guard(uci_context *ctx, Fn &&fn)
{
    if (!ctx)
        return UCI_ERR_INVAL;
    ctx->err = UCI_OK;
    try {
        fn();
    } catch (const UciError &e) {
        ctx->err = e.code;
        return e.code;
    }
    return UCI_OK;
}

inline void check(bool cond)
{
    if (!cond)
        throw_error(UCI_ERR_INVAL);
}

void *xmalloc(size_t size); // zeroed; throws UCI_ERR_MEM
void *xrealloc(void *ptr, size_t size);
char *xstrdup(const char *s);

// Intrusive list primitives.
void list_init(uci_list *l);
void list_insert(uci_list *after, uci_list *ptr); // ptr goes right after `after`
void list_add(uci_list *head, uci_list *ptr);     // ptr goes at the end of head
void list_del(uci_list *ptr);
void list_set_pos(uci_list *head, uci_list *ptr, int pos);
uci_element *lookup_list(uci_list *list, const char *name);

// Name rules of the file format.
bool validate_str(const char *str, bool name, bool package);
inline bool validate_package(const char *s)
{
    return validate_str(s, false, true);
}
inline bool validate_type(const char *s)
{
    return validate_str(s, false, false);
}
inline bool validate_name(const char *s)
{
    return validate_str(s, true, false);
}

// Tree construction and release.
uci_element *alloc_generic(uci_type type, const char *name, size_t size);
void free_element(uci_element *e);
uci_package *alloc_package(uci_context *ctx, const char *name);
void free_package(uci_package *p);
uci_section *alloc_section(uci_package *p, const char *type, const char *name);
void free_section(uci_section *s);
uci_option *alloc_option(uci_section *s, const char *name, const char *value, uci_list *after);
uci_option *alloc_list(uci_section *s, const char *name, uci_list *after);
void free_option(uci_option *o);
void free_any(uci_element *e);
void add_delta(uci_list *list, int cmd, const char *section, const char *option, const char *value);
void free_delta(uci_delta *d);

// Internal (throwing) versions of the public calls.
void do_lookup_ptr(uci_context *ctx, uci_ptr *ptr, char *str, bool extended);
void do_parse_ptr(uci_context *ctx, uci_ptr *ptr, char *str);
void do_set(uci_context *ctx, uci_ptr *ptr);
void do_add_list(uci_context *ctx, uci_ptr *ptr);
void do_del_list(uci_context *ctx, uci_ptr *ptr);
void do_rename(uci_context *ctx, uci_ptr *ptr);
void do_delete(uci_context *ctx, uci_ptr *ptr);
void do_reorder(uci_context *ctx, uci_section *s, int pos);
uci_package *do_load(uci_context *ctx, const char *name);
void do_import(uci_context *ctx, FILE *stream, const char *name, uci_package **package,
               bool single);
void expand_ptr(uci_context *ctx, uci_ptr *ptr, bool complete);

// Parser pieces shared by the config parser and the delta replay.
void alloc_parse_context(uci_context *ctx);
void cleanup_parse_context(uci_context *ctx);
void getln(uci_context *ctx, size_t offset);
size_t next_arg(uci_context *ctx, bool required, bool name, bool package);
inline char *pctx_str(uci_parse_context *pctx, size_t ofs)
{
    return pctx->buf + ofs;
}

// Delta replay of <dir>/<package> for every directory of ctx->delta_path.
void load_deltas(uci_context *ctx, uci_package *p);

extern const char *const default_confdir;
extern const char *const default_savedir;
extern const char *const default_conf2dir;

} // namespace uci_detail
