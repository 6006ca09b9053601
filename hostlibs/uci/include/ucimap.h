/*
 * libucimap: maps UCI sections onto C structs (host build).
 *
 * Source-compatible with the OpenWrt ucimap header. Option tables are meant
 * to be written in C (GNU C) with UCIMAP_OPTION / UCIMAP_SECTION designated
 * initialisers. The struct ucimap_section_data header must be the first
 * member of each mapped struct: sections are released with free() on the
 * header address.
 *
 * Callback order per ucimap_parse: for each section (file order) and each
 * matching sectionmap (map order): alloc -> header zeroed -> init -> option
 * conversion; then, after all sections and deferred section references,
 * add for each in the same order.
 */
#ifndef __UCIMAP_H
#define __UCIMAP_H

#include "uci.h"
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(x) (sizeof(x) / sizeof((x)[0]))
#endif

#define BITFIELD_SIZE(_fields) (((_fields) / 8) + 1)

#define CLR_BIT(_name, _bit)                                                                       \
    do {                                                                                           \
        _name[(_bit) / 8] &= ~(1 << ((_bit) % 8));                                                 \
    } while (0)

#define SET_BIT(_name, _bit)                                                                       \
    do {                                                                                           \
        _name[(_bit) / 8] |= (1 << ((_bit) % 8));                                                  \
    } while (0)

#define TEST_BIT(_name, _bit) (_name[(_bit) / 8] & (1 << ((_bit) % 8)))

#if !defined(__GNUC__) || defined(__cplusplus)

/* Type detection needs GNU C builtins; elsewhere the field type is not checked. */
#define __optmap_gen_type(_type, _field) -1

#ifndef likely
#define likely(_expr) !!(_expr)
#endif

#ifndef unlikely
#define unlikely(_expr) !!(_expr)
#endif

#else /* GNU C */

#define __compatible(_type, _field, _newtype)                                                      \
    __builtin_types_compatible_p(__typeof__(&(((_type *)0)->_field)), _newtype *)

#define __list_compatible(_type, _field, __val, __else)                                            \
    __builtin_choose_expr(__compatible(_type, _field, struct ucimap_list *), __val, __else)

#define __int_compatible(_type, _field, __val, __else)                                             \
    __builtin_choose_expr(                                                                         \
        __compatible(_type, _field, int), __val,                                                   \
        __builtin_choose_expr(__compatible(_type, _field, unsigned int), __val, __else))

#define __string_compatible(_type, _field, __val, __else)                                          \
    __builtin_choose_expr(                                                                         \
        __compatible(_type, _field, char *), __val,                                                \
        __builtin_choose_expr(                                                                     \
            __compatible(_type, _field, unsigned char *), __val,                                   \
            __builtin_choose_expr(                                                                 \
                __compatible(_type, _field, const char *), __val,                                  \
                __builtin_choose_expr(__compatible(_type, _field, const unsigned char *), __val,   \
                                      __else))))

#define __bool_compatible(_type, _field, __val, __else)                                            \
    __builtin_choose_expr(__compatible(_type, _field, bool), __val, __else)

#define __optmap_gen_type(_type, _field)                                                           \
    __list_compatible(                                                                             \
        _type, _field, UCIMAP_LIST,                                                                \
        __int_compatible(_type, _field, UCIMAP_INT,                                                \
                         __string_compatible(_type, _field, UCIMAP_STRING,                         \
                                             __bool_compatible(_type, _field, UCIMAP_BOOL, -1))))

#ifndef likely
#define likely(x) __builtin_expect(!!(x), 1)
#endif

#ifndef unlikely
#define unlikely(x) __builtin_expect(!!(x), 0)
#endif

#endif /* GNU C */

/* Designated initialisers for one uci_optmap: the option name is the field name. */
#define UCIMAP_OPTION(_type, _field)                                                               \
    .name = #_field, .offset = offsetof(_type, _field),                                            \
    .detected_type = __optmap_gen_type(_type, _field), .type_name = #_type

/* Designated initialisers for one uci_sectionmap (struct size and header offset). */
#define UCIMAP_SECTION(_name, _field)                                                              \
    .alloc_len = sizeof(_name), .smap_offset = offsetof(_name, _field), .type_name = #_name

struct uci_sectionmap;
struct uci_optmap;
struct ucimap_list;
struct ucimap_fixup;
struct ucimap_alloc;
struct ucimap_alloc_custom;

struct uci_map {
    struct uci_sectionmap **sections;
    unsigned int n_sections;
    bool parsed;
    void *priv; /* user data */

    /* private */
    struct ucimap_fixup *fixup;
    struct ucimap_fixup **fixup_tail;
    struct ucimap_section_data *sdata;
    struct ucimap_section_data *pending;
    struct ucimap_section_data **sdata_tail;
};

enum ucimap_type {
    /* types */
    UCIMAP_SIMPLE = 0x00,
    UCIMAP_LIST = 0x10,
    UCIMAP_TYPE = 0xf0, /* type mask */

    /* subtypes */
    UCIMAP_CUSTOM = 0x0,
    UCIMAP_STRING = 0x1,
    UCIMAP_BOOL = 0x2,
    UCIMAP_INT = 0x3,
    UCIMAP_SECTION = 0x4,
    UCIMAP_SUBTYPE = 0xf, /* subtype mask */

    /* automatically create lists from
     * options with space-separated items */
    UCIMAP_LIST_AUTO = 0x0100,
    UCIMAP_FLAGS = 0xff00, /* flags mask */
};

union ucimap_data {
    int i;
    bool b;
    char *s;
    void *ptr;
    void **data;
    struct ucimap_list *list;
};

struct ucimap_section_data {
    struct uci_map *map;
    struct uci_sectionmap *sm;
    const char *section_name;

    /* map for changed fields */
    unsigned char *cmap;
    bool done;

    /* internally used */
    struct ucimap_section_data *next, **ref;
    struct ucimap_alloc *allocmap;
    struct ucimap_alloc_custom *alloc_custom;
    unsigned int allocmap_len;
    unsigned int alloc_custom_len;
};

struct uci_sectionmap {
    /* type string for the uci section */
    const char *type;

    /* length of the struct to map into, filled in by macro */
    unsigned int alloc_len;

    /* sectionmap offset, filled in by macro */
    unsigned int smap_offset;

    /* return a pointer to the section map data (allocate if necessary);
     * NULL skips this sectionmap for the section */
    struct ucimap_section_data *(*alloc)(struct uci_map *map, struct uci_sectionmap *sm,
                                         struct uci_section *s);

    /* give the caller time to initialize the preallocated struct;
     * non-zero discards the section */
    int (*init)(struct uci_map *map, void *section, struct uci_section *s);

    /* pass the fully processed struct to the callback after the section end;
     * < 0 discards the section */
    int (*add)(struct uci_map *map, void *section);

    /* let the callback clean up its own stuff in the section */
    int (*free)(struct uci_map *map, void *section);

    /* list of option mappings for this section */
    struct uci_optmap *options;
    unsigned int n_options;
    unsigned int options_size; /* stride; 0 means sizeof(struct uci_optmap) */

    /* internal */
    const char *type_name;
};

struct uci_optmap {
    unsigned int offset;
    const char *name;
    enum ucimap_type type;
    int (*parse)(void *section, struct uci_optmap *om, union ucimap_data *data, const char *string);
    int (*format)(void *section, struct uci_optmap *om, union ucimap_data *data, char **string);
    void (*free)(void *section, struct uci_optmap *om, void *ptr);
    union {
        struct {
            int base;
            int min;
            int max;
        } i;
        struct {
            int maxlen;
        } s;
        struct uci_sectionmap *sm;
    } data;

    /* internal */
    int detected_type;
    const char *type_name;
};

struct ucimap_list {
    int n_items;
    int size;
    union ucimap_data item[];
};

/* Resets the section list and the reference queue. Always returns 0. */
extern int ucimap_init(struct uci_map *map);

/* Releases every added section (free callback first). Call ucimap_init before reuse. */
extern void ucimap_cleanup(struct uci_map *map);

/* Marks the optmap whose field is at `field` as changed (for ucimap_store_section). */
extern void ucimap_set_changed(struct ucimap_section_data *sd, void *field);

/* Writes changed fields back into the uci section with uci_set / uci_add_list (in memory). */
extern int ucimap_store_section(struct uci_map *map, struct uci_package *p,
                                struct ucimap_section_data *sd);

/* Maps every section of pkg whose type has a sectionmap; errors are not reported. */
extern void ucimap_parse(struct uci_map *map, struct uci_package *pkg);

/* Parses one section into a caller-supplied (zeroed) header. 0, the init/add error or UCI_ERR_MEM.
 */
extern int ucimap_parse_section(struct uci_map *map, struct uci_sectionmap *sm,
                                struct ucimap_section_data *sd, struct uci_section *s);

/* Clears the pointer field at item and releases what it pointed to. */
extern void ucimap_free_item(struct ucimap_section_data *sd, void *item);

/* Allocates or resizes a ucimap-owned list; items are kept, a new tail is zeroed. */
extern int ucimap_resize_list(struct ucimap_section_data *sd, struct ucimap_list **list, int items);

#ifdef __cplusplus
}
#endif

#endif
