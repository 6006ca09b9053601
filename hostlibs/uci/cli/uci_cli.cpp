// uci: the read-only part of the UCI command-line tool (show, get, export).
#include <uci.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace
{

// Exit status for bad command-line use; when run_command returns it, main prints the usage text
// first.
enum { kUsage = 255 };

// Settings shared by every command: apply_option fills them while options are parsed, and
// run_command and the printers then only read them.
struct Cli {
    uci_context *ctx = nullptr;
    const char *appname = "uci";
    const char *delimiter = " ";
    bool quiet = false;
    bool show_ext = true; // anonymous sections as @type[i]; -X shows cfg names
};

void usage(const Cli &cli)
{
    fprintf(stderr,
            "Usage: %s [<options>] <command> [<arguments>]\n\n"
            "Commands:\n"
            "\texport     [<config>]\n"
            "\tshow       [<config>[.<section>[.<option>]]]\n"
            "\tget        <config>.<section>[.<option>]\n"
            "\n"
            "Options:\n"
            "\t-c <path>  set the search path for config files (default: /etc/config)\n"
            "\t-C <path>  set the search path for config override files (default: %s)\n"
            "\t-d <str>   set the delimiter for list values in uci show\n"
            "\t-n         name unnamed sections on export\n"
            "\t-N         don't name unnamed sections on export (default)\n"
            "\t-p <path>  add a search path for config change files\n"
            "\t-P <path>  add a search path for config change files and use as default\n"
            "\t-t <path>  set save path for config change files\n"
            "\t-q         quiet mode (don't print error messages)\n"
            "\t-s         force strict mode (stop on parser errors, default)\n"
            "\t-S         disable strict mode\n"
            "\t-X         do not use extended syntax on 'show'\n"
            "\n",
            cli.appname, UCI_CONF2DIR);
}

// Prints the error in ctx->err unless -q was given, so callers must set ctx->err before calling
// it.
void cli_perror(const Cli &cli)
{
    if (!cli.quiet)
        uci_perror(cli.ctx, cli.appname);
}

// Single-quotes value for a shell, closing and reopening around each quote: it's becomes
// 'it'\''s'.
void print_quoted(const char *value)
{
    putchar('\'');
    for (const char *c = value; *c; c++) {
        if (*c == '\'')
            fputs("'\\''", stdout);
        else
            putchar(*c);
    }
    putchar('\'');
}

// A string prints as one value; a list prints its items joined by the -d delimiter. With quote
// (show), every item is shell-quoted; without it (get), only items holding whitespace are wrapped
// in plain quotes.
void show_value(const Cli &cli, uci_option *o, bool quote)
{
    if (o->type == UCI_TYPE_STRING) {
        if (quote)
            print_quoted(o->v.string);
        else
            fputs(o->v.string, stdout);
        putchar('\n');
        return;
    }
    uci_element *e;
    bool sep = false;
    uci_foreach_element(&o->v.list, e)
    {
        // The first item gets no delimiter: items a and b with delimiter "," print a,b.
        fputs(sep ? cli.delimiter : "", stdout);
        if (quote)
            print_quoted(e->name);
        else if (strpbrk(e->name, " \t\r\n"))
            printf("'%s'", e->name);
        else
            fputs(e->name, stdout);
        sep = true;
    }
    putchar('\n');
}

void show_option(const Cli &cli, uci_option *o, const char *sref)
{
    // sref replaces the section's own name, so options of an anonymous section print under
    // @type[i] like their section line.
    printf("%s.%s.%s=", o->section->package->e.name, sref ? sref : o->section->e.name, o->e.name);
    show_value(cli, o, true);
}

void show_section(const Cli &cli, uci_section *s, const char *sref)
{
    const char *name = sref ? sref : s->e.name;
    printf("%s.%s=%s\n", s->package->e.name, name, s->type);
    uci_element *e;
    // Options take the same name as the section line printed above them.
    uci_foreach_element(&s->options, e) show_option(cli, uci_to_option(e), name);
}

// Index of s among all sections of its type (named ones included).
int type_index(uci_section *s)
{
    int idx = 0;
    uci_element *e;
    uci_foreach_element(&s->package->sections, e)
    {
        // Only sections before s are counted, so s's index is the number of earlier sections of
        // its type. For named interface lan, then anonymous interface, the second gets
        // @interface[1].
        if (e == &s->e)
            break;
        if (!strcmp(uci_to_section(e)->type, s->type))
            idx++;
    }
    return idx;
}

void show_package(const Cli &cli, uci_package *p)
{
    uci_element *e;
    uci_foreach_element(&p->sections, e)
    {
        uci_section *s = uci_to_section(e);
        // Named sections, and every section under -X, print under their own name (cfg... for
        // anonymous ones).
        if (!cli.show_ext || !s->anonymous) {
            show_section(cli, s, nullptr);
            continue;
        }
        // 16 bytes cover '@', '[', at most 11 characters of a decimal int, ']' and the terminator.
        size_t len = strlen(s->type) + 16;
        char *ref = static_cast<char *>(malloc(len));
        // If malloc fails, the remaining sections of this package are not printed.
        if (!ref)
            return;
        snprintf(ref, len, "@%s[%d]", s->type, type_index(s));
        show_section(cli, s, ref);
        free(ref);
    }
}

enum class Cmd { Show, Get };

int package_cmd(const Cli &cli, Cmd cmd, const char *tuple)
{
    // uci_lookup_ptr splits its string in place, so it works on a copy of the argument.
    char *copy = strdup(tuple);
    if (!copy)
        return 1;
    uci_ptr ptr;
    int ret = 1;
    // extended is true, so @type[index] references are accepted.
    if (uci_lookup_ptr(cli.ctx, &ptr, copy, true) != UCI_OK) {
        cli_perror(cli);
    } else if (!(ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE)) {
        cli.ctx->err = UCI_ERR_NOTFOUND;
        cli_perror(cli);
    } else {
        // Combinations with no branch below, such as get on a package alone, print nothing but
        // still return 0.
        ret = 0;
        uci_element *e = ptr.last;
        if (cmd == Cmd::Show && e->type == UCI_TYPE_PACKAGE)
            show_package(cli, ptr.p);
        else if (cmd == Cmd::Show && e->type == UCI_TYPE_SECTION)
            show_section(cli, ptr.s, nullptr);
        else if (cmd == Cmd::Show && e->type == UCI_TYPE_OPTION)
            show_option(cli, ptr.o, nullptr);
        else if (cmd == Cmd::Get && e->type == UCI_TYPE_SECTION)
            printf("%s\n", ptr.s->type);
        else if (cmd == Cmd::Get && e->type == UCI_TYPE_OPTION)
            show_value(cli, ptr.o, false);
    }
    free(copy);
    return ret;
}

// argv[0] is the command word, so argc 1 means show everything and argc 2 means one reference.
int do_show(const Cli &cli, int argc, char **argv)
{
    if (argc > 2)
        return kUsage;
    if (argc == 2)
        return package_cmd(cli, Cmd::Show, argv[1]);
    char **configs = nullptr;
    if (uci_list_configs(cli.ctx, &configs) != UCI_OK || !configs) {
        cli_perror(cli);
        return 1;
    }
    for (char **p = configs; *p; p++)
        package_cmd(cli, Cmd::Show, *p);
    // uci_list_configs returns one block, so one free releases the names too.
    free(configs);
    return 0;
}

int do_export(const Cli &cli, int argc, char **argv)
{
    if (argc > 2)
        return kUsage;
    char **configs = nullptr;
    // A one-name NULL-terminated list, so the loop below handles a named config and the full
    // listing alike.
    char *one[2] = {argc == 2 ? argv[1] : nullptr, nullptr};
    if (argc < 2 && (uci_list_configs(cli.ctx, &configs) != UCI_OK || !configs)) {
        cli_perror(cli);
        return 1;
    }
    int ret = UCI_OK;
    for (char **p = configs ? configs : one; *p; p++) {
        uci_package *package = nullptr;
        // ret is overwritten for each config, so only the last load decides the result; configs
        // that fail to load are skipped.
        ret = uci_load(cli.ctx, *p, &package);
        if (ret != UCI_OK)
            continue;
        uci_export(cli.ctx, stdout, package, true);
        // Each package is freed before the next one is loaded.
        uci_unload(cli.ctx, package);
    }
    free(configs);
    if (ret != UCI_OK) {
        // cli_perror reports ctx->err, so the final load result is stored there.
        cli.ctx->err = ret;
        cli_perror(cli);
        return 1;
    }
    return 0;
}

// Command words match without regard to case; unknown ones yield kUsage.
int run_command(const Cli &cli, int argc, char **argv)
{
    if (!strcasecmp(argv[0], "show"))
        return do_show(cli, argc, argv);
    if (!strcasecmp(argv[0], "export"))
        return do_export(cli, argc, argv);
    if (!strcasecmp(argv[0], "get"))
        return argc == 2 ? package_cmd(cli, Cmd::Get, argv[1]) : kUsage;
    return kUsage;
}

// Applies one command-line option; false on a failed library call.
bool apply_option(Cli &cli, int c, const char *arg, int *status)
{
    // Returns kUsage in *status for an unknown option, or 1 when a library call fails.
    uci_context *ctx = cli.ctx;
    int err = UCI_OK;
    switch (c) {
    case 'c':
        err = uci_set_confdir(ctx, arg);
        break;
    case 'C':
        err = uci_set_conf2dir(ctx, arg);
        break;
    case 'd':
        // The delimiter points into argv and is not copied.
        cli.delimiter = arg;
        break;
    case 'n':
        ctx->flags = static_cast<uci_flags>(ctx->flags | UCI_FLAG_EXPORT_NAME);
        break;
    case 'N':
        ctx->flags = static_cast<uci_flags>(ctx->flags & ~UCI_FLAG_EXPORT_NAME);
        break;
    case 'p':
        err = uci_add_delta_path(ctx, arg);
        break;
    case 'P':
        // The current savedir must be read and kept as a delta path before arg replaces it as the
        // savedir.
        err = uci_add_delta_path(ctx, ctx->savedir);
        if (err == UCI_OK)
            err = uci_set_savedir(ctx, arg);
        break;
    case 't':
        err = uci_set_savedir(ctx, arg);
        break;
    case 'q':
        cli.quiet = true;
        break;
    case 's':
        ctx->flags = static_cast<uci_flags>(ctx->flags | UCI_FLAG_STRICT);
        break;
    case 'S':
        // Non-strict mode also sets PERROR, so each skipped line's parse error is still printed.
        ctx->flags = static_cast<uci_flags>((ctx->flags & ~UCI_FLAG_STRICT) | UCI_FLAG_PERROR);
        break;
    case 'X':
        cli.show_ext = false;
        break;
    default:
        usage(cli);
        *status = kUsage;
        return false;
    }
    if (err != UCI_OK) {
        cli_perror(cli);
        *status = 1;
        return false;
    }
    return true;
}

} // namespace

// Options apply in command-line order, so later ones override earlier ones; the context is freed
// on every path once allocated.
int main(int argc, char **argv)
{
    Cli cli;
    cli.appname = argv[0];
    cli.ctx = uci_alloc_context();
    if (!cli.ctx) {
        fprintf(stderr, "%s: Out of memory\n", cli.appname);
        return 1;
    }
    int status = 0;
    int c;
    while ((c = getopt(argc, argv, "c:C:d:nNp:P:qsSt:X")) != -1) {
        if (!apply_option(cli, c, optarg, &status)) {
            uci_free_context(cli.ctx);
            return status;
        }
    }
    // No command word remains after the options.
    if (optind >= argc) {
        usage(cli);
        status = kUsage;
    } else {
        // argv is shifted so that argv[0] is the command word.
        status = run_command(cli, argc - optind, argv + optind);
        if (status == kUsage)
            usage(cli);
    }
    uci_free_context(cli.ctx);
    return status;
}
