// The export format: "package", then "config TYPE ['NAME']" and
// "\toption NAME 'VALUE'" / "\tlist NAME 'ITEM'" lines.
#include "uci_internal.h"

namespace uci_detail
{

// Writes str with every ' as '\'' (the caller adds the surrounding quotes).
static void put_escaped(FILE *stream, const char *str)
{
    // Example: the text it's is written as it'\''s, which put_quoted wraps into 'it'\''s'.
    for (; *str; str++) {
        if (*str == '\'')
            fputs("'\\''", stream);
        else
            fputc(*str, stream);
    }
}

static void put_quoted(FILE *stream, const char *str)
{
    fputc('\'', stream);
    put_escaped(stream, str);
    fputc('\'', stream);
}

static void export_option(FILE *stream, uci_option *o)
{
    // A string option is one option line; a list writes one list line per item, so an empty list
    // writes nothing.
    if (o->type == UCI_TYPE_STRING) {
        fputs("\toption ", stream);
        put_escaped(stream, o->e.name);
        fputc(' ', stream);
        put_quoted(stream, o->v.string);
        fputc('\n', stream);
        return;
    }
    uci_element *i;
    uci_foreach_element(&o->v.list, i)
    {
        fputs("\tlist ", stream);
        put_escaped(stream, o->e.name);
        fputc(' ', stream);
        put_quoted(stream, i->name);
        fputc('\n', stream);
    }
}

static void export_package(uci_context *ctx, FILE *stream, uci_package *p, bool header)
{
    // Only the package line depends on header; sections are written either way.
    if (header) {
        fputs("package ", stream);
        put_escaped(stream, p->e.name);
        fputc('\n', stream);
    }
    uci_element *s, *o;
    uci_foreach_element(&p->sections, s)
    {
        uci_section *sec = uci_to_section(s);
        // Each section is preceded by a blank line, and the whole package ends with one.
        fputs("\nconfig ", stream);
        put_escaped(stream, sec->type);
        // Anonymous sections are written without a name unless the context has
        // UCI_FLAG_EXPORT_NAME set.
        if (!sec->anonymous || (ctx->flags & UCI_FLAG_EXPORT_NAME)) {
            fputc(' ', stream);
            put_quoted(stream, sec->e.name);
        }
        fputc('\n', stream);
        uci_foreach_element(&sec->options, o) export_option(stream, uci_to_option(o));
    }
    fputc('\n', stream);
}

} // namespace uci_detail

using namespace uci_detail;

extern "C" int uci_export(uci_context *ctx, FILE *stream, uci_package *package, bool header)
{
    return guard(ctx, [&] {
        check(stream != nullptr);
        // A null package exports every package loaded in the context, in list order, each with its
        // own header when header is set.
        if (package) {
            export_package(ctx, stream, package, header);
            return;
        }
        uci_element *e;
        uci_foreach_element(&ctx->root, e) export_package(ctx, stream, uci_to_package(e), header);
    });
}
