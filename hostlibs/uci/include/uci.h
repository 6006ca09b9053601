/*
 * libuci: reads, changes and writes UCI configuration files.
 *
 * A context holds the packages (one per file) loaded into it; each package
 * holds sections, each section options, each option a string or a list of
 * items. All of them embed a struct uci_element that links them into their
 * parent's list and carries their name.
 *
 * Results: every int function returns UCI_OK or a UCI_ERR_* code and leaves
 * the same code in ctx->err. After UCI_ERR_PARSE, ctx->pctx keeps the reason,
 * line and byte until the next parse; uci_perror() and uci_get_errorstr()
 * format them. A context must not be shared between threads.
 */
#ifndef __LIBUCI_H
#define __LIBUCI_H

#include <setjmp.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Plain C functions and types, also for C++ callers. */
#ifdef __cplusplus
extern "C" {
#endif

/* ---- where files live ---- */

#define UCI_CONFDIR "/etc/config"   /* configuration files */
#define UCI_SAVEDIR "/tmp/.uci"     /* uncommitted changes (delta files) */
#define UCI_CONF2DIR "/var/run/uci" /* files here take the place of UCI_CONFDIR's */
#define UCI_DIRMODE 0700            /* for directories the library creates */
#define UCI_FILEMODE 0600           /* for files the library creates */

/* ---- results ---- */

enum {
    UCI_OK = 0,            /* "Success" */
    UCI_ERR_MEM = 1,       /* "Out of memory" */
    UCI_ERR_INVAL = 2,     /* "Invalid argument" */
    UCI_ERR_NOTFOUND = 3,  /* "Entry not found" */
    UCI_ERR_IO = 4,        /* "I/O error" */
    UCI_ERR_PARSE = 5,     /* "Parse error"; details in ctx->pctx */
    UCI_ERR_DUPLICATE = 6, /* "Duplicate entry" */
    UCI_ERR_UNKNOWN = 7,   /* "Unknown error" */
    UCI_ERR_LAST = 8,      /* count */
};

/* ---- element kinds ---- */

/* What an element is (struct uci_element.type). */
enum uci_type {
    UCI_TYPE_UNSPEC = 0,
    UCI_TYPE_DELTA = 1,   /* struct uci_delta */
    UCI_TYPE_PACKAGE = 2, /* struct uci_package */
    UCI_TYPE_SECTION = 3, /* struct uci_section */
    UCI_TYPE_OPTION = 4,  /* struct uci_option */
    UCI_TYPE_PATH = 5,    /* a directory in ctx->delta_path */
    UCI_TYPE_BACKEND = 6, /* struct uci_backend */
    UCI_TYPE_ITEM = 7,    /* a list item: a bare element whose name is the value */
    UCI_TYPE_HOOK = 8,
};

/* What an option holds (struct uci_option.type); a separate numbering. */
enum uci_option_type {
    UCI_TYPE_STRING = 0, /* v.string */
    UCI_TYPE_LIST = 1,   /* v.list of UCI_TYPE_ITEM elements */
};

/* Context behaviour (ctx->flags). */
enum uci_flags {
    UCI_FLAG_STRICT = (1 << 0),      /* a parse error fails the whole load */
    UCI_FLAG_PERROR = (1 << 1),      /* without STRICT: print each skipped line's error */
    UCI_FLAG_EXPORT_NAME = (1 << 2), /* uci_export() names anonymous sections too */
    UCI_FLAG_SAVED_DELTA = (1 << 3), /* keep replayed changes in p->saved_delta */
};

/* One recorded change, as in a delta file line (see uci_command_char). */
enum uci_command {
    UCI_CMD_ADD = 0,      /* new anonymous section, or list value ('+') */
    UCI_CMD_REMOVE = 1,   /* '-' */
    UCI_CMD_CHANGE = 2,   /* set a value (no prefix) */
    UCI_CMD_RENAME = 3,   /* '@' */
    UCI_CMD_REORDER = 4,  /* '^' */
    UCI_CMD_LIST_ADD = 5, /* '|' */
    UCI_CMD_LIST_DEL = 6, /* '~' */
    __UCI_CMD_MAX = 7,    /* count */
    __UCI_CMD_LAST = __UCI_CMD_MAX - 1,
};

/* The delta-file prefix of each command, indexed by enum uci_command. */
extern char const uci_command_char[];

/* ---- the tree ---- */

struct uci_context;
struct uci_backend;
struct uci_parse_context; /* private to the parser */

/* Circular, doubly linked; the head is a member of the parent and is not an
 * element itself. */
struct uci_list {
    struct uci_list *next;
    struct uci_list *prev;
};

/* Common head of everything in the tree. */
struct uci_element {
    struct uci_list list; /* link in the parent's list */
    enum uci_type type;
    char *name; /* for a list item: its value */
};

/* One configuration file. */
struct uci_package {
    struct uci_element e;     /* e.name: the package (file) name */
    struct uci_list sections; /* in file order */
    struct uci_context *ctx;
    bool has_delta;  /* changes from the delta directories apply */
    bool uses_conf2; /* loaded from UCI_CONF2DIR */
    char *path;      /* file it was loaded from */

    /* private */
    struct uci_backend *backend;
    void *priv;
    int n_section; /* sections created so far; numbers anonymous names */
    struct uci_list delta;
    struct uci_list saved_delta;
};

struct uci_section {
    struct uci_element e;    /* e.name: the name, or cfgNNHHHH if anonymous */
    struct uci_list options; /* in file order */
    struct uci_package *package;
    bool anonymous;
    char *type;
};

struct uci_option {
    struct uci_element e;        /* e.name: the option name */
    struct uci_section *section; /* the section it belongs to */
    enum uci_option_type type;   /* which member of v is valid */
    union {
        struct uci_list list; /* of UCI_TYPE_ITEM elements */
        char *string;
    } v;
};

/* A change not yet written to the configuration file. */
struct uci_delta {
    struct uci_element e; /* e.name: the option, or NULL for a whole section */
    enum uci_command cmd;
    char *section;
    char *value;
};

/* Where packages come from and go to; the library has one, "file". */
struct uci_backend {
    struct uci_element e; /* e.name: the backend's name */
    char **(*list_configs)(struct uci_context *ctx);
    struct uci_package *(*load)(struct uci_context *ctx, const char *name);
    void (*commit)(struct uci_context *ctx, struct uci_package **p, bool overwrite);

    /* private */
    const void *ptr;
    void *priv;
};

struct uci_context {
    struct uci_list root;           /* loaded packages */
    struct uci_parse_context *pctx; /* last parse; read it only to report errors */
    struct uci_backend *backend;    /* used by load and commit */
    struct uci_list backends;       /* available ones */
    enum uci_flags flags;           /* UCI_FLAG_*; STRICT and SAVED_DELTA by default */
    char *confdir;                  /* UCI_CONFDIR unless changed */
    char *savedir;                  /* UCI_SAVEDIR unless changed */
    char *conf2dir;                 /* UCI_CONF2DIR unless changed; NULL: none */
    struct uci_list delta_path;     /* directories whose delta files apply */

    /* private */
    int err;               /* result of the last call */
    const char *func;      /* unused */
    jmp_buf trap;          /* unused by this library (layout only) */
    bool internal, nested; /* internal: the library's own changes (no deltas); nested: unused */
    char *buf;             /* freed with the context if set; otherwise unused */
    int bufsz;
};

/* A "package.section.option=value" reference, parsed and looked up. */
struct uci_ptr {
    enum uci_type target; /* the deepest level given */
    enum {
        UCI_LOOKUP_DONE = (1 << 0),     /* looked up */
        UCI_LOOKUP_COMPLETE = (1 << 1), /* everything named was found */
        UCI_LOOKUP_EXTENDED = (1 << 2), /* the section was given as @type[index] */
    } flags;

    /* what was found (NULL where nothing was) */
    struct uci_package *p;
    struct uci_section *s;
    struct uci_option *o;
    struct uci_element *last; /* the deepest of them */

    /* the parts of the string, as given */
    const char *package;
    const char *section; /* a name, or @type[index] when extended */
    const char *option;
    const char *value; /* after '='; NULL without one */
};

/* One row of a uci_parse_section() table. */
struct uci_parse_option {
    const char *name;
    enum uci_option_type type; /* only options of this kind are taken */
};

/* ---- walking the tree ---- */

#ifndef offsetof
#define offsetof(TYPE, MEMBER) ((size_t) & ((TYPE *)0)->MEMBER)
#endif

#ifndef container_of
#define container_of(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))
#endif

/* The element a list link belongs to. */
#define list_to_element(ptr) container_of(ptr, struct uci_element, list)

/* for (each element e of list): do not unlink e inside the loop. */
#define uci_foreach_element(_list, _ptr)                                                           \
    for ((_ptr) = list_to_element((_list)->next); &(_ptr)->list != (_list);                        \
         (_ptr) = list_to_element((_ptr)->list.next))

/* The same, but e may be freed: the next one is fetched into _tmp first. */
#define uci_foreach_element_safe(_list, _tmp, _ptr)                                                \
    for ((_ptr) = list_to_element((_list)->next), (_tmp) = list_to_element((_ptr)->list.next);     \
         &(_ptr)->list != (_list); (_ptr) = (_tmp), (_tmp) = list_to_element((_ptr)->list.next))

#define uci_list_empty(list) ((list)->next == (list))

/* Lower-case spellings of the element kinds. */
#define uci_type_package UCI_TYPE_PACKAGE
#define uci_type_section UCI_TYPE_SECTION
#define uci_type_option UCI_TYPE_OPTION
#define uci_type_delta UCI_TYPE_DELTA
#define uci_type_backend UCI_TYPE_BACKEND

/* From an element to what contains it. With UCI_DEBUG_TYPECAST defined, a
 * mismatch of element kind is reported on stderr. */
#ifdef UCI_DEBUG_TYPECAST
static inline struct uci_element *uci_checked_element_(struct uci_element *e, enum uci_type want)
{
    static const char *const kind[] = {"unspec", "delta",   "package", "section", "option",
                                       "path",   "backend", "item",    "hook"};
    if (e->type != want) {
        unsigned int have = (unsigned int)e->type;
        fprintf(stderr, "Invalid typecast from '%s' to '%s'\n",
                have < sizeof(kind) / sizeof(kind[0]) ? kind[have] : "?", kind[want]);
    }
    return e;
}
#define uci_element_as_(ptr, _kind, _struct)                                                       \
    ((struct _struct *)uci_checked_element_((struct uci_element *)(ptr), _kind))
#define uci_to_package(ptr) uci_element_as_(ptr, UCI_TYPE_PACKAGE, uci_package)
#define uci_to_section(ptr) uci_element_as_(ptr, UCI_TYPE_SECTION, uci_section)
#define uci_to_option(ptr) uci_element_as_(ptr, UCI_TYPE_OPTION, uci_option)
#define uci_to_delta(ptr) uci_element_as_(ptr, UCI_TYPE_DELTA, uci_delta)
#define uci_to_backend(ptr) uci_element_as_(ptr, UCI_TYPE_BACKEND, uci_backend)
#else
#define uci_to_package(ptr) container_of(ptr, struct uci_package, e)
#define uci_to_section(ptr) container_of(ptr, struct uci_section, e)
#define uci_to_option(ptr) container_of(ptr, struct uci_option, e)
#define uci_to_delta(ptr) container_of(ptr, struct uci_delta, e)
#define uci_to_backend(ptr) container_of(ptr, struct uci_backend, e)
#endif

/* First byte after *ptr: strings allocated together with their struct. */
#define uci_dataptr(ptr) (((char *)(ptr)) + sizeof(*(ptr)))

/* ---- context ---- */

/* A new context: strict parsing, saved deltas, UCI_CONFDIR. NULL without memory. */
extern struct uci_context *uci_alloc_context(void);

/* Frees ctx and every package still loaded in it. */
extern void uci_free_context(struct uci_context *ctx);

/* Directories. Each string is copied. */
extern int uci_set_confdir(struct uci_context *ctx, const char *dir);
extern int uci_set_conf2dir(struct uci_context *ctx, const char *dir); /* NULL or "": none */
extern int uci_set_savedir(struct uci_context *ctx, const char *dir);  /* also a delta dir */
extern int uci_add_delta_path(struct uci_context *ctx, const char *dir);

/* Only "file" exists. */
extern int uci_set_backend(struct uci_context *ctx, const char *name);

/* *list: the configuration names, one malloc'd NULL-terminated block for
 * a single free(). */
extern int uci_list_configs(struct uci_context *ctx, char ***list);

/* ---- reading and writing whole packages ---- */

/* Loads name from the configuration directory (or a path starting with
 * "/" or "./") and applies its delta files. *package is set on success
 * only. UCI_ERR_DUPLICATE when a package of that name is loaded already. */
extern int uci_load(struct uci_context *ctx, const char *name, struct uci_package **package);

/* Unlinks and frees p. */
extern int uci_unload(struct uci_context *ctx, struct uci_package *p);

/* Parses stream. With single it is one package called name, or merged into
 * *package when that is set; otherwise "package" lines start new ones. */
extern int uci_import(struct uci_context *ctx, FILE *stream, const char *name,
                      struct uci_package **package, bool single);

/* Writes package, or every loaded one when NULL, in the file format; header
 * adds the "package" line. */
extern int uci_export(struct uci_context *ctx, FILE *stream, struct uci_package *package,
                      bool header);

/* ---- finding things ---- */

/* Splits str ("pkg[.section[.option]][=value]", changed in place) into *ptr
 * and looks it up, loading the package when needed. extended allows
 * @type[index] and @[index] sections. A missing section or option is not an
 * error: UCI_LOOKUP_COMPLETE stays clear. */
extern int uci_lookup_ptr(struct uci_context *ctx, struct uci_ptr *ptr, char *str, bool extended);

/* Only the splitting step of uci_lookup_ptr. */
int uci_parse_ptr(struct uci_context *ctx, struct uci_ptr *ptr, char *str);

/* The element called name in list, into *e; UCI_ERR_NOTFOUND if none. */
int uci_lookup_next(struct uci_context *ctx, struct uci_element **e, struct uci_list *list,
                    const char *name);

/* tb[i] = the option called opts[i].name if it has kind opts[i].type, else NULL. */
void uci_parse_section(struct uci_section *s, const struct uci_parse_option *opts, int n_opts,
                       struct uci_option **tb);

/* Hash over the names and values of the options in tb (NULL entries skipped). */
uint32_t uci_hash_options(struct uci_option **tb, int n_opts);

/* ---- changing the tree (in memory; recorded as deltas) ---- */

extern int uci_add_section(struct uci_context *ctx, struct uci_package *p, const char *type,
                           struct uci_section **res);
extern int uci_set(struct uci_context *ctx, struct uci_ptr *ptr);
extern int uci_add_list(struct uci_context *ctx, struct uci_ptr *ptr);
extern int uci_del_list(struct uci_context *ctx, struct uci_ptr *ptr);
extern int uci_rename(struct uci_context *ctx, struct uci_ptr *ptr);
extern int uci_delete(struct uci_context *ctx, struct uci_ptr *ptr);
extern int uci_reorder_section(struct uci_context *ctx, struct uci_section *s, int pos);

/* ---- helpers ---- */

/* Reads one argument in the file syntax (quotes, escapes) from *str, or from
 * the next line of stream when *str is NULL. */
extern int uci_parse_argument(struct uci_context *ctx, FILE *stream, char **str, char **result);

/* False if str holds a control byte other than tab, CR and LF. */
extern bool uci_validate_text(const char *str);

/* ---- error text ---- */

/* "[str: ]<text>[ (<reason>) at line L, byte B]" and a newline, on stderr. */
extern void uci_perror(struct uci_context *ctx, const char *str);

/* The same text malloc'd into *dest (NULL if that fails); dest NULL prints it. */
extern void uci_get_errorstr(struct uci_context *ctx, char **dest, const char *str);

/* ---- lookups by exact name; a miss returns NULL and sets ctx->err ---- */

static inline struct uci_package *uci_lookup_package(struct uci_context *ctx, const char *name)
{
    struct uci_element *found = NULL;
    return uci_lookup_next(ctx, &found, &ctx->root, name) ? NULL : uci_to_package(found);
}

static inline struct uci_section *uci_lookup_section(struct uci_context *ctx, struct uci_package *p,
                                                     const char *name)
{
    struct uci_element *found = NULL;
    return uci_lookup_next(ctx, &found, &p->sections, name) ? NULL : uci_to_section(found);
}

static inline struct uci_option *uci_lookup_option(struct uci_context *ctx, struct uci_section *s,
                                                   const char *name)
{
    struct uci_element *found = NULL;
    return uci_lookup_next(ctx, &found, &s->options, name) ? NULL : uci_to_option(found);
}

/* The value of a string option; NULL when it is missing or a list. */
static inline const char *uci_lookup_option_string(struct uci_context *ctx, struct uci_section *s,
                                                   const char *name)
{
    struct uci_option *opt = uci_lookup_option(ctx, s, name);
    return opt && opt->type == UCI_TYPE_STRING ? opt->v.string : NULL;
}

/* ---- bit arrays of unsigned long ---- */

#ifndef BITS_PER_LONG
#define BITS_PER_LONG (8 * sizeof(unsigned long))
#endif

static inline void uci_bitfield_set(unsigned long *bits, int bit)
{
    unsigned long mask = 1UL << (bit % BITS_PER_LONG);
    bits[bit / BITS_PER_LONG] |= mask;
}

#ifdef __cplusplus
}
#endif

#endif
