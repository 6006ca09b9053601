// The UCI file parser: one logical line at a time, shell-like arguments,
// errors with reason, line and byte offset.
#include "uci_internal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace uci_detail
{

// Starting capacity of the line buffer; reserve doubles from here, so a need of 100 bytes grows 32
// to 64 to 128.
static const size_t kLineBuf = 32;

// Records the reason and the current read offset as the byte position; the line number is whatever
// getln counted so far. The thrown UCI_ERR_PARSE is swallowed per line by parse_stream unless
// strict mode is set.
void parse_error(uci_context *ctx, const char *reason)
{
    uci_parse_context *pctx = ctx->pctx;
    pctx->reason = reason;
    pctx->byte = pctx->pos;
    throw_error(UCI_ERR_PARSE);
}

void alloc_parse_context(uci_context *ctx)
{
    // xmalloc zeroes the block, so buffer, package, section, file and counters all start empty;
    // only the semicolon marker needs an explicit "none" value because offset 0 is a valid
    // position.
    ctx->pctx = static_cast<uci_parse_context *>(xmalloc(sizeof(uci_parse_context)));
    ctx->pctx->semicolon = SIZE_MAX;
}

void cleanup_parse_context(uci_context *ctx)
{
    uci_parse_context *pctx = ctx->pctx;
    if (!pctx)
        return;
    // The context is detached before anything is freed, so ctx never points at released memory. A
    // merged package belongs to the caller and is left alone.
    ctx->pctx = nullptr;
    if (pctx->package && !pctx->merge)
        free_package(pctx->package);
    free(pctx->package_name);
    free(pctx->buf);
    free(pctx);
}

static void reserve(uci_parse_context *pctx, size_t need)
{
    // Growth keeps the current size when it is already large enough; e.g. bufsz 64 and need 65
    // gives 128. On allocation failure xrealloc throws and the old buffer stays owned by pctx.
    if (pctx->buf && need <= pctx->bufsz)
        return;
    size_t size = pctx->bufsz ? pctx->bufsz : kLineBuf;
    while (size < need)
        size *= 2;
    pctx->buf = static_cast<char *>(xrealloc(pctx->buf, size));
    pctx->bufsz = size;
}

// Appends one physical line (with its '\n') at offset. The line counter counts
// lines that end in '\n'; at end of file nothing is appended.
void getln(uci_context *ctx, size_t offset)
{
    uci_parse_context *pctx = ctx->pctx;
    // One byte is reserved even at end of file so the terminator can always be written at offset.
    reserve(pctx, offset + 1);
    pctx->buf[offset] = 0;
    if (offset == 0)
        pctx->semicolon = SIZE_MAX; // a new logical line
    // Without a stream (argument parsing of a caller string) only the terminator is written.
    if (!pctx->file)
        return;
    size_t ofs = offset;
    int c = EOF;
    while ((c = getc(pctx->file)) != EOF) {
        // Room for this byte plus the terminator written after the loop.
        reserve(pctx, ofs + 2);
        pctx->buf[ofs++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    pctx->buf[ofs] = 0;
    // Nothing was read: buf_filled and the line counter stay as they were, which is how callers
    // detect end of file (the byte at offset is NUL).
    if (ofs == offset)
        return;
    // skip_keyword compares against this end mark to tell whether any data follows a keyword.
    pctx->buf_filled = ofs;
    if (c == '\n')
        pctx->line++;
}

static char cur(uci_parse_context *pctx)
{
    return pctx->buf[pctx->pos];
}
static bool is_space(char c)
{
    // The cast keeps bytes above 127 from reaching isspace as negative values.
    return isspace(static_cast<unsigned char>(c)) != 0;
}

static void skip_whitespace(uci_parse_context *pctx)
{
    while (cur(pctx) && is_space(cur(pctx)))
        pctx->pos++;
}

static void addc(uci_parse_context *pctx, size_t *dest)
{
    // Copies in place toward the front: the write offset never passes the read offset because
    // unescaping only drops bytes.
    pctx->buf[*dest] = pctx->buf[pctx->pos];
    *dest += 1;
    pctx->pos += 1;
}

// After a backslash: false if it joined the next line (nothing to copy),
// true if the following byte is to be taken literally.
static bool parse_backslash(uci_context *ctx)
{
    uci_parse_context *pctx = ctx->pctx;
    pctx->pos++;
    char c = cur(pctx);
    // A backslash before the end of the data, a newline, or a CR LF that ends the buffer is a line
    // continuation; the next physical line is read in at pos, overwriting the newline, and the
    // backslash itself is already skipped.
    if (!c || c == '\n' ||
        (c == '\r' && pctx->buf[pctx->pos + 1] == '\n' && !pctx->buf[pctx->pos + 2])) {
        getln(ctx, pctx->pos);
        return false;
    }
    // pos now sits on the escaped byte, which the caller copies literally, so \" yields ".
    return true;
}

static void parse_double_quote(uci_context *ctx, size_t *target)
{
    uci_parse_context *pctx = ctx->pctx;
    pctx->pos++;
    for (;;) {
        char c = cur(pctx);
        if (c == '"') {
            pctx->pos++;
            return;
        }
        // The newline before the NUL was already copied, so a quoted value spanning lines keeps
        // its line breaks.
        if (c == 0) { // value continues on the next line
            getln(ctx, pctx->pos);
            if (!cur(pctx))
                parse_error(ctx, "EOF with unterminated \"");
            continue;
        }
        // Only double quotes honour backslash escapes; inside single quotes a backslash is copied
        // as is.
        if (c == '\\' && !parse_backslash(ctx))
            continue;
        addc(pctx, target);
    }
}

static void parse_single_quote(uci_context *ctx, size_t *target)
{
    uci_parse_context *pctx = ctx->pctx;
    pctx->pos++;
    for (;;) {
        char c = cur(pctx);
        if (c == '\'') {
            pctx->pos++;
            return;
        }
        if (c == 0) {
            getln(ctx, pctx->pos);
            if (!cur(pctx))
                parse_error(ctx, "EOF with unterminated '");
            continue;
        }
        addc(pctx, target);
    }
}

// An unquoted word directly followed by ';' has its terminator exactly where
// the ';' is. The position is remembered so that the ';' still separates the
// next command instead of silently ending the line.
static bool at_semicolon(uci_parse_context *pctx)
{
    // The second case covers a ';' that parse_str overwrote with a word terminator; e.g. in
    // "option a b;config x" the NUL ending "b" lands on the ';', and this check still treats that
    // spot as a separator.
    return cur(pctx) == ';' || (pctx->pos == pctx->semicolon && !cur(pctx));
}

// One word made of concatenated quoted and unquoted segments, unescaped in
// place. Ends at whitespace (consumed), end of line, '#' (drops the rest of
// the line) or ';' (left for the caller).
static void parse_str(uci_context *ctx, size_t *target)
{
    uci_parse_context *pctx = ctx->pctx;
    // Whether the terminating byte is consumed; a ';' is left for next_arg.
    bool next = true;
    do {
        switch (cur(pctx)) {
        case '\'':
            parse_single_quote(ctx, target);
            break;
        case '"':
            parse_double_quote(ctx, target);
            break;
        case '#':
            // A '#' ends the word even in mid-word, so foo#bar yields foo and the rest of the line
            // is dropped.
            pctx->buf[pctx->pos] = 0;
            goto done;
        case 0:
            goto done;
        case ';':
            next = false;
            // Only when no bytes were dropped does the terminator land on the ';' itself;
            // otherwise the ';' remains in the buffer and is seen directly.
            if (*target == pctx->pos)
                pctx->semicolon = pctx->pos;
            goto done;
        case '\\':
            // After a continuation the loop condition tests the first byte of the new line, so
            // leading whitespace there ends the word.
            if (!parse_backslash(ctx))
                continue;
            addc(pctx, target);
            break;
        default:
            addc(pctx, target);
            break;
        }
    } while (cur(pctx) && !is_space(cur(pctx)));
done:
    if (cur(pctx) && next)
        pctx->pos++;
    pctx->buf[*target] = 0;
}

// Returns the offset of the unescaped argument inside buf; an empty string means end of line or a
// ';' separator. A quoted "" also counts as empty.
size_t next_arg(uci_context *ctx, bool required, bool name, bool package)
{
    uci_parse_context *pctx = ctx->pctx;
    skip_whitespace(pctx);
    size_t val = pctx->pos;
    size_t ptr = val;
    // The ';' yields an empty argument and is consumed, clearing the remembered position.
    if (at_semicolon(pctx)) {
        pctx->buf[pctx->pos] = 0;
        pctx->pos++;
        pctx->semicolon = SIZE_MAX;
    } else {
        parse_str(ctx, &ptr);
    }
    if (!pctx->buf[val]) {
        if (required)
            parse_error(ctx, "insufficient arguments");
        return val;
    }
    if (name && !validate_str(pctx_str(pctx, val), name, package))
        parse_error(ctx, "invalid character in name field");
    return val;
}

static void assert_eol(uci_context *ctx)
{
    skip_whitespace(ctx->pctx);
    size_t ofs = next_arg(ctx, false, false, false);
    // Any ';' that follows is consumed here as well. Outside strict mode one extra word is dropped
    // without an error.
    if (ctx->pctx->buf[ofs] && (ctx->flags & UCI_FLAG_STRICT))
        parse_error(ctx, "too many arguments");
}

// The keyword was NUL-terminated in place; step over it and its delimiter.
static void skip_keyword(uci_context *ctx, const char *reason)
{
    uci_parse_context *pctx = ctx->pctx;
    // split_keyword NUL-terminated the keyword; the +1 steps over that terminator. For "config" at
    // end of file with no newline, 0 + 7 exceeds the 6 filled bytes, so the given reason is
    // raised.
    size_t add = strlen(pctx_str(pctx, pctx->pos)) + 1;
    if (pctx->pos + add > pctx->buf_filled)
        parse_error(ctx, reason);
    pctx->pos += add;
}

// Files the finished package into ctx->root and starts the one named
// pctx->name (if any); a name already loaded is a duplicate.
static void switch_config(uci_context *ctx)
{
    uci_parse_context *pctx = ctx->pctx;
    if (pctx->package) {
        // The finished package is appended to ctx->root and tagged with the context's backend
        // before a new one is started.
        list_add(&ctx->root, &pctx->package->e.list);
        pctx->package->backend = ctx->backend;
        pctx->package = nullptr;
        pctx->section = nullptr;
    }
    if (!pctx->name)
        return;
    // This is not a parse error, so parse_stream rethrows it even outside strict mode.
    if (lookup_list(&ctx->root, pctx->name))
        throw_error(UCI_ERR_DUPLICATE);
    pctx->package = alloc_package(ctx, pctx->name);
}

static void parse_package(uci_context *ctx, bool single)
{
    uci_parse_context *pctx = ctx->pctx;
    skip_keyword(ctx, "package without name");
    size_t ofs = next_arg(ctx, true, true, true);
    assert_eol(ctx);
    // The name is still checked and the line validated, but it is not used.
    if (single)
        return; // a loaded file is always named after the file
    // The name must outlive buf, which the next line overwrites; the owned copy also replaces any
    // earlier one.
    char *copy = xstrdup(pctx_str(pctx, ofs));
    free(pctx->package_name);
    pctx->package_name = copy;
    pctx->name = copy;
    switch_config(ctx);
}

static void parse_config(uci_context *ctx)
{
    uci_parse_context *pctx = ctx->pctx;
    // With no "package" line the package is created lazily from the import name on the first
    // config line.
    if (!pctx->package) {
        if (!pctx->name)
            parse_error(ctx, "attempting to import a file without a package name");
        switch_config(ctx);
    }
    skip_keyword(ctx, "config without name");
    size_t ofs_type = next_arg(ctx, true, false, false);
    if (!validate_type(pctx_str(pctx, ofs_type)))
        parse_error(ctx, "invalid character in type field");
    // The name is optional; an empty one gives an anonymous section.
    size_t ofs_name = next_arg(ctx, false, true, false);
    assert_eol(ctx);
    const char *type = pctx_str(pctx, ofs_type);
    const char *name = pctx_str(pctx, ofs_name);

    if (!name[0]) {
        pctx->section = alloc_section(pctx->package, type, nullptr);
        return;
    }
    uci_element *e = lookup_list(&pctx->package->sections, name);
    if (!e) {
        pctx->section = alloc_section(pctx->package, type, name);
        return;
    }
    uci_section *s = uci_to_section(e);
    if (strcmp(s->type, type) != 0) {
        if (ctx->flags & UCI_FLAG_STRICT)
            parse_error(ctx, "section of different type overwrites prior section with same name");
        char *copy = xstrdup(type);
        // A type stored inline right after the section struct is not separately allocated, so only
        // a replaced type is freed.
        if (s->type != uci_dataptr(s))
            free(s->type);
        s->type = copy;
    }
    pctx->section = s; // same name again: later options merge into it
}

static void parse_option(uci_context *ctx, bool list)
{
    uci_parse_context *pctx = ctx->pctx;
    if (!pctx->section)
        parse_error(ctx, "option/list command found before the first section");
    skip_keyword(ctx, "option without name");
    size_t ofs_name = next_arg(ctx, true, true, false);
    size_t ofs_value = next_arg(ctx, false, false, false);
    assert_eol(ctx);

    // The pointer is filled in already resolved, with any existing option attached, so do_set and
    // do_add_list work on it directly.
    uci_ptr ptr{};
    ptr.flags = uci_ptr::UCI_LOOKUP_DONE;
    ptr.p = pctx->package;
    ptr.s = pctx->section;
    ptr.package = ptr.p->e.name;
    ptr.section = ptr.s->e.name;
    ptr.option = pctx_str(pctx, ofs_name);
    ptr.value = pctx_str(pctx, ofs_value);
    uci_element *e = lookup_list(&ptr.s->options, ptr.option);
    if (e)
        ptr.o = uci_to_option(e);
    // The caller's internal flag is saved and restored on both the normal and the throwing path.
    bool internal = ctx->internal;
    ctx->internal = true;
    try {
        if (list)
            do_add_list(ctx, &ptr);
        else
            do_set(ctx, &ptr); // an empty value changes nothing
    } catch (...) {
        ctx->internal = internal;
        throw;
    }
    ctx->internal = internal;
}

// Splits off the keyword like strtok(str, " \t"); returns its offset or
// SIZE_MAX when only whitespace remains (so "cmd ;" at the end of a line,
// CR LF included, ends the line cleanly).
static size_t split_keyword(uci_parse_context *pctx)
{
    if (pctx->pos == pctx->semicolon)
        return pctx->pos; // a command starting with ';'
    size_t start = pctx->pos;
    // Leading whitespace of any kind is skipped, but only space and tab end the keyword, so a
    // trailing newline stays part of it.
    while (is_space(pctx->buf[start]))
        start++;
    if (!pctx->buf[start])
        return SIZE_MAX;
    size_t end = start;
    while (pctx->buf[end] && pctx->buf[end] != ' ' && pctx->buf[end] != '\t')
        end++;
    pctx->buf[end] = 0;
    return start;
}

static bool keyword_is(const char *word, const char *full)
{
    // Accepts the one-letter form or the full word: "c" and "config" match, "conf" does not.
    return word[1] == 0 || !strcmp(word + 1, full + 1);
}

static void parse_line(uci_context *ctx, bool single)
{
    uci_parse_context *pctx = ctx->pctx;
    skip_whitespace(pctx);
    for (;;) { // several commands may share a line, separated by ';'
        size_t ofs = split_keyword(pctx);
        if (ofs == SIZE_MAX)
            return;
        const char *word = pctx_str(pctx, ofs);
        // The remembered ';' is not among the keyword cases, so it reaches the invalid-command
        // branch.
        switch (ofs == pctx->semicolon ? ';' : word[0]) {
        case '#':
            return;
        case 'p':
            if (!keyword_is(word, "package"))
                parse_error(ctx, "invalid command");
            parse_package(ctx, single);
            break;
        case 'c':
            if (!keyword_is(word, "config"))
                parse_error(ctx, "invalid command");
            parse_config(ctx);
            break;
        case 'o':
            if (!keyword_is(word, "option"))
                parse_error(ctx, "invalid command");
            parse_option(ctx, false);
            break;
        case 'l':
            if (!keyword_is(word, "list"))
                parse_error(ctx, "invalid command");
            parse_option(ctx, true);
            break;
        default:
            parse_error(ctx, "invalid command");
        }
    }
}

static void parse_stream(uci_context *ctx, bool single)
{
    uci_parse_context *pctx = ctx->pctx;
    while (!feof(pctx->file) && !ferror(pctx->file)) {
        // Each logical line starts at offset 0, and getln(0) also clears the semicolon marker.
        pctx->pos = 0;
        getln(ctx, 0);
        try {
            if (pctx->buf[0])
                parse_line(ctx, single);
        } catch (const UciError &e) {
            // The error is printed with the code temporarily stored in ctx->err, which is then
            // reset so the import can go on.
            if (ctx->flags & UCI_FLAG_PERROR) {
                ctx->err = e.code;
                uci_perror(ctx, nullptr);
                ctx->err = UCI_OK;
            }
            // Outside strict mode a parse error abandons only the rest of that line; memory, I/O
            // and duplicate errors always propagate.
            if (e.code != UCI_ERR_PARSE || (ctx->flags & UCI_FLAG_STRICT))
                throw;
        }
    }
    if (ferror(pctx->file))
        throw_error(UCI_ERR_IO);
}

void do_import(uci_context *ctx, FILE *stream, const char *name, uci_package **package, bool single)
{
    // Drops any context left by an earlier import or argument parse.
    cleanup_parse_context(ctx);
    alloc_parse_context(ctx);
    uci_parse_context *pctx = ctx->pctx;
    pctx->file = stream;
    // Merging into a caller's package happens only in single mode and only when one is supplied.
    if (package && *package && single) {
        pctx->package = *package;
        pctx->merge = true;
    }
    if (name) {
        check(validate_package(name));
        pctx->name = name;
    }
    try {
        parse_stream(ctx, single);
    } catch (const UciError &) {
        // Keep reason, line and byte for uci_perror; drop the partial package.
        if (pctx->package && !pctx->merge)
            free_package(pctx->package);
        pctx->package = nullptr;
        pctx->section = nullptr;
        pctx->name = nullptr;
        throw;
    }
    // A file without config lines still yields an empty package when a name was given.
    if (!pctx->package && pctx->name)
        switch_config(ctx);
    if (package)
        *package = pctx->package;
    // A merged package is detached here so the following switch_config does not file it into
    // ctx->root.
    if (pctx->merge)
        pctx->package = nullptr;
    // With no name left, switch_config only files the current package and opens none.
    pctx->name = nullptr;
    switch_config(ctx);
    cleanup_parse_context(ctx);
}

} // namespace uci_detail

using namespace uci_detail;

extern "C" {

int uci_import(uci_context *ctx, FILE *stream, const char *name, uci_package **package, bool single)
{
    return guard(ctx, [&] {
        check(stream != nullptr);
        do_import(ctx, stream, name, package, single);
    });
}

int uci_parse_argument(uci_context *ctx, FILE *stream, char **str, char **result)
{
    return guard(ctx, [&] {
        check(str != nullptr && result != nullptr);
        // A different stream invalidates the buffered line and offsets.
        if (ctx->pctx && ctx->pctx->file != stream)
            cleanup_parse_context(ctx);
        if (!ctx->pctx)
            alloc_parse_context(ctx);
        uci_parse_context *pctx = ctx->pctx;
        pctx->file = stream;
        // A null *str starts a fresh line from the stream; otherwise the caller must pass back
        // exactly the pointer returned last time.
        if (!*str) {
            check(stream != nullptr);
            pctx->pos = 0;
            getln(ctx, 0);
            *str = pctx->buf;
        } else {
            check(pctx->buf && pctx->pos == static_cast<size_t>(*str - pctx->buf));
        }
        // Both pointers are computed after next_arg because a continuation may reallocate buf. At
        // the end of the line *result is an empty string.
        size_t ofs = next_arg(ctx, false, false, false);
        *result = pctx_str(pctx, ofs);
        *str = pctx_str(pctx, pctx->pos);
    });
}

} // extern "C"
