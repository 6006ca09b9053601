/*
 * Compiles a ucimap section description against the ucimap header so that its macros, option types
 * and flag bits must still fit together. Static assertions then pin type sizes and enum values, so
 * a header change that shifts a layout or a numbering fails the build. Nothing here runs: both
 * callbacks ignore their arguments and return 0.
 */
#include <stdbool.h>
#include <stddef.h>
#include <ucimap.h>

struct hc_node {
    struct ucimap_section_data map;
    char *name;
    int port;
    bool on;
    struct ucimap_list *items;
};

static int hc_init(struct uci_map *m, void *s, struct uci_section *us)
{
    (void)m;
    (void)s;
    (void)us;
    return 0;
}
static int hc_add(struct uci_map *m, void *s)
{
    (void)m;
    (void)s;
    return 0;
}

static struct uci_optmap hc_opts[] = {
    {UCIMAP_OPTION(struct hc_node, name), .type = UCIMAP_STRING, .data.s.maxlen = 8},
    {UCIMAP_OPTION(struct hc_node, port), .type = UCIMAP_INT, .data.i.base = 10},
    {UCIMAP_OPTION(struct hc_node, on), .type = UCIMAP_BOOL},
    {UCIMAP_OPTION(struct hc_node, items), .type = UCIMAP_LIST | UCIMAP_STRING | UCIMAP_LIST_AUTO},
};

struct uci_sectionmap hc_smap = {
    UCIMAP_SECTION(struct hc_node, map),
    .type = "node",
    .init = hc_init,
    .add = hc_add,
    .options = hc_opts,
    .n_options = ARRAY_SIZE(hc_opts),
};

/* union ucimap_data must be one pointer wide on every build, not only on the LP64 targets the
   struct sizes below are checked for. */
_Static_assert(sizeof(union ucimap_data) == sizeof(void *), "ucimap_data is pointer sized");

#if __SIZEOF_POINTER__ == 8 && __SIZEOF_INT__ == 4
/* Layouts of the reference library on LP64. */
_Static_assert(sizeof(struct uci_optmap) == 80, "uci_optmap layout");
_Static_assert(sizeof(struct uci_sectionmap) == 72, "uci_sectionmap layout");
_Static_assert(sizeof(struct ucimap_section_data) == 80, "ucimap_section_data layout");
_Static_assert(sizeof(struct ucimap_list) == 8, "ucimap_list layout");
#endif
_Static_assert(UCIMAP_LIST_AUTO == 0x100 && UCIMAP_FLAGS == 0xff00, "ucimap flags");
_Static_assert(UCI_ERR_LAST == 8 && UCI_TYPE_HOOK == 8, "uci enums");
