/*
 * libucimap: fills C structs from the sections of a loaded UCI package.
 *
 * A struct uci_sectionmap says which section type becomes which struct and
 * holds one struct uci_optmap per option: where in the struct the value goes
 * and how it is converted. Both are normally written with the UCIMAP_SECTION
 * and UCIMAP_OPTION designated initialisers below (GNU C: the field's C type
 * is checked against the declared conversion).
 *
 * Each mapped struct embeds a struct ucimap_section_data, in practice as its
 * first member: sections are released with free() on that header's address.
 *
 * Order of the callbacks in one ucimap_parse(): per section in file order and
 * per matching sectionmap in map order, alloc, then init, then the options
 * are converted; once every section is done and the section references are
 * resolved, add, in the same order.
 */
#ifndef __UCIMAP_H
#define __UCIMAP_H

#include "uci.h"
#include <stdbool.h>

/* Plain C functions and types, also for C++ callers. */
#ifdef __cplusplus
extern "C" {
#endif

/* ---- small helpers ---- */

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(x) (sizeof(x) / sizeof((x)[0]))
#endif

/* Byte arrays used as bit sets (one bit per optmap in cmap). */
#define BITFIELD_SIZE(_fields) (((_fields) / 8) + 1)
#define SET_BIT(_name, _bit) ((void)((_name)[(_bit) / 8] |= (1 << ((_bit) % 8))))
#define CLR_BIT(_name, _bit) ((void)((_name)[(_bit) / 8] &= ~(1 << ((_bit) % 8))))
#define TEST_BIT(_name, _bit) ((_name)[(_bit) / 8] & (1 << ((_bit) % 8)))

/* ---- conversions ---- */

/* An optmap's type: a kind (SIMPLE or LIST), a subtype and flags, or'ed. */
enum ucimap_type {
    /* kind */
    UCIMAP_SIMPLE = 0x00, /* one value in the field */
    UCIMAP_LIST = 0x10,   /* the field is a struct ucimap_list * */
    UCIMAP_TYPE = 0xf0,   /* mask of the kind */

    /* subtype: how each value is converted */
    UCIMAP_CUSTOM = 0x0,  /* only by the optmap's own parse callback */
    UCIMAP_STRING = 0x1,  /* copied; data.s.maxlen > 0 rejects longer ones */
    UCIMAP_BOOL = 0x2,    /* 1/on/enabled or 0/off/disabled */
    UCIMAP_INT = 0x3,     /* strtol with data.i.base (0: automatic) */
    UCIMAP_SECTION = 0x4, /* name of another mapped section of data.sm */
    UCIMAP_SUBTYPE = 0xf, /* mask of the subtype */

    /* flags */
    UCIMAP_LIST_AUTO = 0x0100, /* LIST: a string option is split at whitespace */
    UCIMAP_FLAGS = 0xff00,     /* mask of the flags */
};

/* One converted value, in a field or a list slot; pointer sized. */
union ucimap_data {
    int i;
    bool b;
    char *s;   /* owned by ucimap */
    void *ptr; /* SECTION: the target struct */
    void **data;
    struct ucimap_list *list;
};

/* What a LIST field points to; owned by ucimap. */
struct ucimap_list {
    int n_items; /* item[0 .. n_items-1] are set */
    int size;    /* room for this many */
    union ucimap_data item[];
};

/* ---- the maps ---- */

struct uci_map;
struct uci_sectionmap;
struct ucimap_section_data;
/* private to the library */
struct ucimap_fixup;
struct ucimap_alloc;
struct ucimap_alloc_custom;

/* How one option becomes one field. */
struct uci_optmap {
    unsigned int offset;   /* of the field in the mapped struct */
    const char *name;      /* option name (exact match) */
    enum ucimap_type type; /* see above */

    /* Runs after the built-in conversion succeeded (CUSTOM: instead of it).
     * < 0 rejects the value. */
    int (*parse)(void *section, struct uci_optmap *om, union ucimap_data *data, const char *string);
    /* Turns the field back into text for ucimap_store_section(); < 0 skips it. */
    int (*format)(void *section, struct uci_optmap *om, union ucimap_data *data, char **string);
    /* Releases a value a CUSTOM parse stored. */
    void (*free)(void *section, struct uci_optmap *om, void *ptr);

    union {
        struct {
            int base; /* for strtol; 0 accepts 0x.. and 0.. (octal) */
            int min;  /* not enforced */
            int max;  /* not enforced */
        } i;
        struct {
            int maxlen; /* > 0: longer strings are rejected */
        } s;
        struct uci_sectionmap *sm; /* SECTION: the sectionmap of the target */
    } data;

    /* filled in by UCIMAP_OPTION */
    int detected_type;     /* from the field's C type; -1 unknown */
    const char *type_name; /* the mapped struct's type, spelled out */
};

/* How sections of one type become one kind of struct. */
struct uci_sectionmap {
    const char *type;         /* section type to match (exact) */
    unsigned int alloc_len;   /* size of the struct (UCIMAP_SECTION) */
    unsigned int smap_offset; /* of the ucimap_section_data in it (UCIMAP_SECTION) */

    /* Optional: provides the struct and returns its header; NULL skips this
     * section. Without it the struct is calloc'd. */
    struct ucimap_section_data *(*alloc)(struct uci_map *map, struct uci_sectionmap *sm,
                                         struct uci_section *s);
    /* Required: runs before any option is converted; non-zero drops the section. */
    int (*init)(struct uci_map *map, void *section, struct uci_section *s);
    /* Required: the section is complete; < 0 drops it. */
    int (*add)(struct uci_map *map, void *section);
    /* Optional: the section is released (its strings and lists still valid). */
    int (*free)(struct uci_map *map, void *section);

    struct uci_optmap *options; /* the option table */
    unsigned int n_options;
    /* Bytes from one optmap to the next, so that an optmap can head a larger
     * struct; 0 means sizeof(struct uci_optmap) and is written back. */
    unsigned int options_size;

    const char *type_name; /* filled in by UCIMAP_SECTION */
};

/* Header embedded in each mapped struct. */
struct ucimap_section_data {
    struct uci_map *map;       /* set before init */
    struct uci_sectionmap *sm; /* set before init */
    const char *section_name;  /* copy of the uci section's name */
    unsigned char *cmap;       /* changed-bit per optmap, see ucimap_set_changed() */
    bool done;                 /* for the program; ucimap does not touch it */

    /* private */
    struct ucimap_section_data *next, **ref;  /* link in a map list; what points here */
    struct ucimap_alloc *allocmap;            /* blocks freed with the section */
    struct ucimap_alloc_custom *alloc_custom; /* CUSTOM values for their free callback */
    unsigned int allocmap_len;                /* entries in allocmap */
    unsigned int alloc_custom_len;            /* entries in alloc_custom */
};

/* The whole mapping. Start from a zeroed struct, then ucimap_init(). */
struct uci_map {
    struct uci_sectionmap **sections; /* set by the program */
    unsigned int n_sections;
    bool parsed; /* false while ucimap_parse() runs */
    void *priv;  /* for the program */

    /* private */
    struct ucimap_fixup *fixup;
    struct ucimap_fixup **fixup_tail;
    struct ucimap_section_data *sdata; /* sections that were added */
    struct ucimap_section_data *pending;
    struct ucimap_section_data **sdata_tail;
};

/* ---- initialisers ---- */

/* The GNU C builtins tell the conversion a field's type calls for; elsewhere
 * it is left unknown (-1) and not checked. */
#if defined(__GNUC__) && !defined(__cplusplus)
#define UCIMAP_FIELD_IS_(_type, _field, _ctype)                                                    \
    __builtin_types_compatible_p(__typeof__(&((_type *)0)->_field), _ctype *)
#define UCIMAP_IF_FIELD_(_type, _field, _ctype, _then, _else)                                      \
    __builtin_choose_expr(UCIMAP_FIELD_IS_(_type, _field, _ctype), _then, _else)
#define UCIMAP_DETECT_(_type, _field)                                                              \
    UCIMAP_IF_FIELD_(                                                                              \
        _type, _field, struct ucimap_list *, UCIMAP_LIST,                                          \
        UCIMAP_IF_FIELD_(                                                                          \
            _type, _field, int, UCIMAP_INT,                                                        \
            UCIMAP_IF_FIELD_(                                                                      \
                _type, _field, unsigned int, UCIMAP_INT,                                           \
                UCIMAP_IF_FIELD_(                                                                  \
                    _type, _field, bool, UCIMAP_BOOL,                                              \
                    UCIMAP_IF_FIELD_(                                                              \
                        _type, _field, char *, UCIMAP_STRING,                                      \
                        UCIMAP_IF_FIELD_(                                                          \
                            _type, _field, const char *, UCIMAP_STRING,                            \
                            UCIMAP_IF_FIELD_(_type, _field, unsigned char *, UCIMAP_STRING,        \
                                             UCIMAP_IF_FIELD_(_type, _field,                       \
                                                              const unsigned char *,               \
                                                              UCIMAP_STRING, -1))))))))
#ifndef likely
#define likely(_cond) __builtin_expect((_cond) != 0, 1)
#endif
#ifndef unlikely
#define unlikely(_cond) __builtin_expect((_cond) != 0, 0)
#endif
#else
#define UCIMAP_DETECT_(_type, _field) -1
#ifndef likely
#define likely(_cond) ((_cond) != 0)
#endif
#ifndef unlikely
#define unlikely(_cond) ((_cond) != 0)
#endif
#endif

/* Fields of one struct uci_optmap for field _field of _type; the option
 * name is the field's name unless a later .name overrides it. */
#define UCIMAP_OPTION(_type, _field)                                                               \
    .name = #_field, .offset = offsetof(_type, _field),                                            \
    .detected_type = UCIMAP_DETECT_(_type, _field), .type_name = #_type

/* Fields of one struct uci_sectionmap for _type, whose header is _field.
 * Optmaps and sectionmap must name the type the same way. */
#define UCIMAP_SECTION(_type, _field)                                                              \
    .alloc_len = sizeof(_type), .smap_offset = offsetof(_type, _field), .type_name = #_type

/* ---- functions ---- */

/* Empties the list of added sections and the reference queue. Returns 0. */
extern int ucimap_init(struct uci_map *map);

/* Maps every section of pkg that has a sectionmap. pkg must stay loaded
 * until it returns. Values that do not convert are skipped silently. */
extern void ucimap_parse(struct uci_map *map, struct uci_package *pkg);

/* Maps one section into the header sd the caller provides (zeroed).
 * Returns 0, the init or add result, or UCI_ERR_MEM. */
extern int ucimap_parse_section(struct uci_map *map, struct uci_sectionmap *sm,
                                struct ucimap_section_data *sd, struct uci_section *s);

/* Releases every added section, free callbacks first. ucimap_init() again
 * before the map is used again. */
extern void ucimap_cleanup(struct uci_map *map);

/* Marks the field at address field (inside sd's struct) as changed. */
extern void ucimap_set_changed(struct ucimap_section_data *sd, void *field);

/* Writes the changed fields of sd into its section in p with uci_set() and
 * uci_add_list(); saving is up to the caller. */
extern int ucimap_store_section(struct uci_map *map, struct uci_package *p,
                                struct ucimap_section_data *sd);

/* Allocates *list (when NULL) or resizes it to items slots, keeping what is
 * there and zeroing new slots. 0, -ENOMEM, or -ENOENT for a list ucimap does
 * not own. */
extern int ucimap_resize_list(struct ucimap_section_data *sd, struct ucimap_list **list, int items);

/* Sets the pointer field at item to NULL and releases what it held. */
extern void ucimap_free_item(struct ucimap_section_data *sd, void *item);

#ifdef __cplusplus
}
#endif

#endif
