/*
 * Helpers shared by the UCI tests: a temporary directory removed with its contents on destruction,
 * conversion of a context's error into a std::string, and a line-per-node text dump of a package.
 * parse_text feeds a string through uci_import in a fresh context and returns the code together
 * with either that dump or the error text.
 */
#include "uci_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <stdexcept>
#include <unistd.h>

namespace uci_test
{

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the XXXXXX in place through
    // the writable buffer from data().
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/uci-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a directory's contents before the directory itself, so remove() finds it
    // empty. FTW_PHYS removes symlinks instead of following them.
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempDir::write(const std::string &name, const std::string &text) const
{
    FILE *f = fopen(file(name).c_str(), "w");
    if (!f)
        throw std::runtime_error("cannot write " + name);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::string error_string(uci_context *ctx)
{
    char *text = nullptr;
    uci_get_errorstr(ctx, &text, nullptr);
    // A null result becomes an empty string, and free on the buffer works either way.
    std::string out = text ? text : "";
    free(text);
    return out;
}

std::string dump(uci_package *p)
{
    std::string out;
    uci_element *se, *oe, *ie;
    uci_foreach_element(&p->sections, se)
    {
        uci_section *s = uci_to_section(se);
        out += std::string(s->e.name) + "=" + s->type + (s->anonymous ? " anon" : "") + "\n";
        uci_foreach_element(&s->options, oe)
        {
            uci_option *o = uci_to_option(oe);
            out += std::string(s->e.name) + "." + o->e.name + "=";
            // Anything that is not a string option is printed as a list of its items.
            if (o->type == UCI_TYPE_STRING) {
                out += "'" + std::string(o->v.string) + "'\n";
                continue;
            }
            std::string items;
            uci_foreach_element(&o->v.list, ie) items +=
                (items.empty() ? "'" : ",'") + std::string(ie->name) + "'";
            out += "[" + items + "]\n";
        }
    }
    return out;
}

ParseOutcome parse_text(const std::string &text, bool strict)
{
    uci_context *ctx = uci_alloc_context();
    if (!strict)
        ctx->flags = static_cast<uci_flags>(ctx->flags & ~UCI_FLAG_STRICT);
    FILE *f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    uci_package *p = nullptr;
    ParseOutcome out;
    // With single true, exactly one package named t is read into p, and the dump happens before
    // the context is freed.
    out.code = uci_import(ctx, f, "t", &p, true);
    fclose(f);
    if (out.code == UCI_OK)
        out.tree = dump(p);
    else
        out.error = error_string(ctx);
    uci_free_context(ctx);
    return out;
}

} // namespace uci_test
