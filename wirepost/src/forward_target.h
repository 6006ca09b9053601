/*
 * The `uplinker` sections of the UCI package "sms", mapped onto forward_target records by
 * libucimap. The record, the map and its callbacks are shared with the C file that holds the
 * ucimap tables (forward_config_map.c).
 */
#ifndef WIREPOST_FORWARD_TARGET_H
#define WIREPOST_FORWARD_TARGET_H

#include "daemonkit/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One `uplinker` section. Records, their texts, the package and the UCI context live until the
 * process ends. */
struct forward_target {
    struct ucimap_section_data map; /* owned by libucimap; must stay the first member */
    struct list_head list;          /* membership in forward_targets */
    const char *name;               /* the UCI section's own name text */
    char *server;                   /* dotted IPv4 address, NULL when absent or too long */
    const char *port;               /* the `port` option as written, NULL when absent */
    int port_number;                /* its TCP port; 0 when absent or not a port number */
};

/* Longest `server` text taken; a longer one leaves the field NULL. */
#define FORWARD_SERVER_MAXLEN 128

/* The records in configuration file order. */
extern struct list_head forward_targets;

/* The map handed to libucimap (forward_config_map.c). */
extern struct uci_map wirepost_map;

/* Section callbacks, called by libucimap while the package is mapped. */
struct ucimap_section_data *forward_target_alloc(struct uci_map *map, struct uci_sectionmap *sm,
                                                 struct uci_section *s);
int forward_target_init(struct uci_map *map, void *section, struct uci_section *s);
int forward_target_add(struct uci_map *map, void *section);

#ifdef __cplusplus
}
#endif

#endif /* WIREPOST_FORWARD_TARGET_H */
