/*
 * Defines the ucimap tables the tests run against. The node section type is mapped onto fx_node,
 * with options of each kind the tests check, and fx_count_map maps the same type a second time.
 * Every callback appends to the shared fx_log trace. Section names starting with noalloc,
 * initfail, addfail or addpos steer alloc, init and add into their failing or unusual results.
 * init writes 77 into the int fields, so a test can tell a rejected value, which leaves 77, from a
 * stored one. fx_reset must run before each test, because the log, the bool default and the free
 * count are globals.
 */
#include "ucimap_fixture.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

char fx_log[8192];
bool fx_bool_default;
int fx_custom_frees;

void fx_reset(void)
{
    fx_log[0] = 0;
    fx_bool_default = false;
    fx_custom_frees = 0;
}

static void fx_trace(const char *fmt, ...)
{
    /* Appends at the current end of the log. vsnprintf gets only the space that is left, so a long
       trace is cut off instead of running past the 8192 bytes. */
    size_t len = strlen(fx_log);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(fx_log + len, sizeof(fx_log) - len, fmt, ap);
    va_end(ap);
}

static bool starts(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

static struct ucimap_section_data *node_alloc(struct uci_map *map, struct uci_sectionmap *sm,
                                              struct uci_section *s)
{
    (void)map;
    (void)sm;
    fx_trace("alloc:%s ", s->e.name);
    /* A NULL result makes ucimap skip the section, and the trace for noalloc shows no init. */
    if (starts(s->e.name, "noalloc"))
        return NULL;
    struct fx_node *n = calloc(1, sizeof(*n));
    if (!n)
        return NULL;
    n->prefill = 99;
    /* These are nonzero header values that the tests expect to be reset, since init traces done=0. */
    n->map.done = true; /* the header is zeroed after alloc */
    n->map.allocmap_len = 7;
    return &n->map;
}

static int node_init(struct uci_map *map, void *section, struct uci_section *s)
{
    struct fx_node *n = section;
    (void)map;
    /* Traces the state before any option is applied. port is still 0, and nums already has its
       size for the section's list entries, shown as 0/2 for two entries. */
    fx_trace("init:%s(port=%d,prefill=%d,done=%d,list=%d/%d) ", n->map.section_name, n->port,
             n->prefill, n->map.done, n->nums ? n->nums->n_items : -1,
             n->nums ? n->nums->size : -1);
    /* 77 marks a field that no option wrote. A value that ucimap rejects leaves 77 in place. */
    n->port = 77;
    n->dec = 77;
    n->checked = 77;
    n->mismatch = 77;
    n->enabled = fx_bool_default;
    /* A nonzero result makes ucimap free the section at once, as the free:initfail trace shows. */
    if (starts(s->e.name, "initfail"))
        return 5;
    return 0;
}

static int node_add(struct uci_map *map, void *section)
{
    struct fx_node *n = section;
    (void)map;
    fx_trace("add:%s(port=%d) ", n->map.section_name, n->port);
    /* A result of -1 drops the section after add and frees it. A positive result such as 3 keeps
       it live, as addpos shows. */
    if (starts(n->map.section_name, "addfail"))
        return -1;
    if (starts(n->map.section_name, "addpos"))
        return 3;
    return 0;
}

static int node_free(struct uci_map *map, void *section)
{
    struct fx_node *n = section;
    (void)map;
    /* strings are still valid here */
    fx_trace("free:%s(name=%s) ", n->map.section_name, n->name ? n->name : "-");
    return 0;
}

static int checked_parse(void *section, struct uci_optmap *om, union ucimap_data *data,
                         const char *string)
{
    (void)section;
    (void)om;
    (void)data;
    /* Rejects exactly "13", which leaves init's 77. Any other string goes on to the INT
       conversion, so checked 14 is stored. */
    return strcmp(string, "13") == 0 ? -1 : 0;
}

static int custom_parse(void *section, struct uci_optmap *om, union ucimap_data *data,
                        const char *string)
{
    (void)section;
    (void)om;
    /* Makes room for the two brackets and the terminator: "c" gives len 4 and "<c>". */
    size_t len = strlen(string) + 3;
    char *copy = malloc(len);
    if (!copy)
        return -1;
    snprintf(copy, len, "<%s>", string);
    data->s = copy;
    return 0;
}

static void custom_free(void *section, struct uci_optmap *om, void *ptr)
{
    (void)section;
    (void)om;
    /* Counted so tests can check that a value is freed once, by free_item or by cleanup but not by
       both. */
    fx_custom_frees++;
    free(ptr);
}

/* name is dropped beyond 8 characters, and tags is split on whitespace through LIST_AUTO. mismatch
   is declared STRING on an int field, and the test expects the option to be ignored. */
static struct uci_optmap node_options[] = {
    {UCIMAP_OPTION(struct fx_node, name), .type = UCIMAP_STRING, .data.s.maxlen = 8},
    {UCIMAP_OPTION(struct fx_node, port), .type = UCIMAP_INT},
    {UCIMAP_OPTION(struct fx_node, dec), .type = UCIMAP_INT, .data.i.base = 10},
    {UCIMAP_OPTION(struct fx_node, enabled), .type = UCIMAP_BOOL},
    {UCIMAP_OPTION(struct fx_node, tags), .type = UCIMAP_LIST | UCIMAP_STRING | UCIMAP_LIST_AUTO},
    {UCIMAP_OPTION(struct fx_node, nums), .type = UCIMAP_LIST | UCIMAP_INT},
    {UCIMAP_OPTION(struct fx_node, peer), .type = UCIMAP_SECTION, .data.sm = &fx_node_map},
    {UCIMAP_OPTION(struct fx_node, peers), .type = UCIMAP_LIST | UCIMAP_SECTION,
     .data.sm = &fx_node_map},
    {UCIMAP_OPTION(struct fx_node, custom), .type = UCIMAP_CUSTOM, .parse = custom_parse,
     .free = custom_free},
    {UCIMAP_OPTION(struct fx_node, checked), .type = UCIMAP_INT, .parse = checked_parse},
    {UCIMAP_OPTION(struct fx_node, mismatch), .type = UCIMAP_STRING},
    {UCIMAP_OPTION(struct fx_node, tail), .type = UCIMAP_INT},
};

struct uci_sectionmap fx_node_map = {
    UCIMAP_SECTION(struct fx_node, map),
    .type = "node",
    .alloc = node_alloc,
    .init = node_init,
    .add = node_add,
    .free = node_free,
    .options = node_options,
    .n_options = ARRAY_SIZE(node_options),
};

static int count_init(struct uci_map *map, void *section, struct uci_section *s)
{
    (void)map;
    (void)section;
    fx_trace("count-init:%s ", s->e.name);
    return 0;
}

static int count_add(struct uci_map *map, void *section)
{
    struct fx_count *c = section;
    (void)map;
    fx_trace("count-add:%s(port=%d) ", c->map.section_name, c->port);
    return 0;
}

static struct uci_optmap count_options[] = {
    {UCIMAP_OPTION(struct fx_count, port), .type = UCIMAP_INT, .data.i.base = 10},
};

/* Maps the same node type with no alloc callback and with port in base 10. So one parse of
   fx_both_map runs both maps' callbacks, and "010" is read as 8 for node and 10 for count. */
struct uci_sectionmap fx_count_map = {
    UCIMAP_SECTION(struct fx_count, map),
    .type = "node",
    .init = count_init,
    .add = count_add,
    .options = count_options,
    .n_options = ARRAY_SIZE(count_options),
};

static struct uci_sectionmap *node_only[] = {&fx_node_map};
static struct uci_sectionmap *node_and_count[] = {&fx_node_map, &fx_count_map};

/* fx_map holds only the node map. fx_both_map lists count after node, so node's callbacks run
   first. */
struct uci_map fx_map = {
    .sections = node_only,
    .n_sections = ARRAY_SIZE(node_only),
};

struct uci_map fx_both_map = {
    .sections = node_and_count,
    .n_sections = ARRAY_SIZE(node_and_count),
};
