/* A small mapped struct and its tables (written in C, as the daemons do). */
#ifndef UCIMAP_FIXTURE_H
#define UCIMAP_FIXTURE_H

#include <stdbool.h>
#include <ucimap.h>

#ifdef __cplusplus
extern "C" {
#endif

struct fx_node {
    struct ucimap_section_data map;
    char *name;                /* STRING, maxlen 8 */
    int port;                  /* INT, base 0 */
    int dec;                   /* INT, base 10 */
    bool enabled;              /* BOOL */
    struct ucimap_list *tags;  /* LIST | STRING | LIST_AUTO */
    struct ucimap_list *nums;  /* LIST | INT */
    struct fx_node *peer;      /* SECTION -> fx_node */
    struct ucimap_list *peers; /* LIST | SECTION -> fx_node */
    char *custom;              /* CUSTOM with parse and free */
    int checked;               /* INT whose parse callback rejects 13 */
    int mismatch;              /* declared STRING: the type check ignores it */
    int prefill;               /* set by the alloc callback */
    int tail;                  /* last member, at offset 4 mod 8 on LP64 */
};

struct fx_count {
    struct ucimap_section_data map;
    int port;
};

extern struct uci_sectionmap fx_node_map;
extern struct uci_sectionmap fx_count_map;
extern struct uci_map fx_map;      /* node only */
extern struct uci_map fx_both_map; /* node, then count, for the same type */

/* Callback trace, e.g. "alloc:a init:a(port=0,prefill=99,done=0) ... " */
extern char fx_log[8192];
extern bool fx_bool_default; /* what init writes into enabled */
extern int fx_custom_frees;
void fx_reset(void);

#ifdef __cplusplus
}
#endif

#endif
