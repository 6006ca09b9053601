/*
 * The `uplinker` sections of the UCI package "sms", mapped onto forward_target records by
 * libucimap. The tables and the section callbacks are in forward_config_map.c; WirepostConfig
 * (forward_config.h) owns one wirepost_records.
 */
#ifndef WIREPOST_FORWARD_TARGET_H
#define WIREPOST_FORWARD_TARGET_H

#include "daemonkit/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One `uplinker` section. A record, and the texts it points to, live as long as the
 * configuration that loaded it. */
struct forward_target {
    struct ucimap_section_data map; /* owned by libucimap; must stay the first member */
    struct list_head list;          /* membership in wirepost_records.forward_targets */
    const char *name;               /* the UCI section's own name text */
    char *server;                   /* dotted IPv4 address, NULL when absent or too long */
    const char *port;               /* the `port` option as written, NULL when absent */
    int port_number;                /* its TCP port; 0 when absent or not a port number */
};

/* Longest `server` text taken; a longer one leaves the field NULL. */
#define FORWARD_SERVER_MAXLEN 128

/* One loaded configuration: the map handed to libucimap and the list its `add` callback fills,
 * found from the map it is given. The records link into the list head, so the struct stays
 * where it was initialised until ucimap_cleanup has released them. Built and read on the main
 * thread only. */
struct wirepost_records {
    struct uci_map map;
    /* In configuration file order. */
    struct list_head forward_targets;
};

/* Makes `records` ready for ucimap_parse(&records->map, ...): a zeroed map (libucimap leaves
 * some of its fields to the caller) over the `uplinker` section map, and an empty list. */
void wirepost_records_init(struct wirepost_records *records);

#ifdef __cplusplus
}
#endif

#endif /* WIREPOST_FORWARD_TARGET_H */
