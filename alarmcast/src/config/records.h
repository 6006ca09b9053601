/*
 * Records of the alarmcast configuration, filled by libucimap from the
 * package "alarmcast" and read by both alert paths. Usable from C and C++.
 * Walk the lists with list_for_each_entry; each walk has its own cursor, so
 * both threads may walk at once.
 */
#ifndef ALARMCAST_RECORDS_H
#define ALARMCAST_RECORDS_H

#include "daemonkit/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One `iec_to_gsm` section: a rule that turns a change of one IEC
 * information object into SMS messages. Unset texts are NULL. */
struct iec_rule {
    struct ucimap_section_data map; /* owned by libucimap; must come first */
    struct list_head list;          /* membership in alarmcast_records.iec_rules */
    const char *name;               /* section name unless `name` is set */
    const char *ioa;                /* the `ioa` option as written */
    int address;                    /* the information object address of ioa */
    int active;          /* 1: matched against events; 0: its ioa or type_id is unusable */
    const char *type_id; /* IEC type identification name */
    const char *notification_recipient; /* numbers separated by "," */
    const char *text_0;                 /* status text for the value 0 */
    const char *text_1;
    const char *text_2; /* double-point types only */
    const char *text_3;
    /* Whose points the rule watches; unset (NULL): any station, any common
     * address. */
    const char *station;        /* the name the publisher gives the station */
    const char *common_address; /* the option as written */
    int ca;                     /* the common address it names, when set */
    /* Acknowledgement and escalation (ack/ack_config.h); unset: NULL. */
    const char *acknowledge;
    const char *escalate_after;      /* minutes */
    struct ucimap_list *escalate_to; /* one recipient list per step */
};

/* One `iec_link` section: an SMS when a station's link to the publisher has
 * been down for `delay` seconds, and one when it is back. Options are kept
 * as written; config.cpp reads them (read_link_rule). */
struct iec_link_rule {
    struct ucimap_section_data map; /* owned by libucimap; must come first */
    struct list_head list;          /* membership in alarmcast_records.iec_link_rules */
    const char *name;               /* section name unless `name` is set */
    const char *station;            /* NULL: every station */
    const char *notification_recipient;
    const char *text_lost;
    const char *text_restored;
    const char *delay; /* seconds; unset: 60 */
    /* Acknowledgement of the lost alerts (ack/ack_config.h); unset: NULL. */
    const char *acknowledge;
    const char *escalate_after;      /* minutes */
    struct ucimap_list *escalate_to; /* one recipient list per step */
};

/* One `alarmcast` section: the spool path prefix of the IEC path, the bound
 * of the intake queue and the SMS daemon's sent and failed directories. */
struct sms_target {
    struct ucimap_section_data map; /* owned by libucimap; must come first */
    struct list_head list;          /* membership in alarmcast_records.sms_targets */
    const char *name;
    const char *outgoing_path;
    const char *queue_limit;  /* alerts waiting at most; unset: the default */
    const char *sent_path;    /* where the SMS daemon moves sent files */
    const char *failed_path;  /* where it moves files it gave up */
    const char *log_messages; /* "0": received messages are not printed */
    const char *iec_endpoint; /* the IEC publisher's ZeroMQ endpoint */
    /* Flood protection (protection_config.h); unset texts are NULL. */
    const char *sms_limit;
    const char *sms_limit_window;
    const char *digest_parts;
    const char *chatter_holdoff;
    const char *iec_silence_timeout;
    const char *modbus_silence_timeout;
    const char *silence_recipient;
    /* Acknowledgement by reply (ack/ack_config.h): the Modbus alerts'
     * policy and where replies and open alerts are; unset: NULL. */
    const char *acknowledge;
    const char *escalate_after;
    struct ucimap_list *escalate_to;
    const char *ack_word;
    const char *incoming_path;
    const char *handled_path;
    const char *alerts_path;
};

/* One `recipient_group` section: its name is what "@name" in a recipient
 * list stands for, its `list number` the numbers. */
struct recipient_group {
    struct ucimap_section_data map; /* owned by libucimap; must come first */
    struct list_head list;          /* membership in alarmcast_records.recipient_groups */
    const char *name;               /* the UCI section's name */
    struct ucimap_list *number;     /* the numbers, one per entry */
};

/* The `mqtt` section: the MQTT uplink (mqtt/mqtt_config.h checks every
 * value; all are texts so that a bad one can be reported). */
struct mqtt_section {
    struct ucimap_section_data map; /* owned by libucimap; must come first */
    struct list_head list;          /* membership in alarmcast_records.mqtt_sections */
    const char *enabled;
    const char *host;
    const char *port;
    const char *client_id;
    const char *username;
    const char *password; /* a secret: never listed, returned or logged */
    const char *tls;
    const char *ca_file;
    const char *cert_file;
    const char *key_file;
    const char *topic_prefix;
    const char *keepalive;
    const char *status_interval;
    const char *outbox_limit;
    const char *outbox_path;
};

typedef struct iec_rule IecRule;
typedef struct sms_target SmsTarget;
typedef struct iec_link_rule IecLinkRule;

/* One loaded configuration: the map handed to libucimap and the lists its
 * `add` callbacks fill, found from the map they are given (the map is the
 * first member). Records link into the list heads, so the struct stays
 * where it was initialised until ucimap_cleanup has released them.
 *
 * Threads: the lists are complete when ucimap_parse returns, before any
 * thread that reads them starts, and are only read afterwards, each walk
 * with a cursor of its own; so several threads walk them without a lock. */
struct alarmcast_records {
    struct uci_map map;
    /* In configuration file order. */
    struct list_head iec_rules;
    struct list_head sms_targets;
    struct list_head iec_link_rules;
    /* The last section counts. */
    struct list_head mqtt_sections;
    /* In configuration file order; a later section of the same name adds
     * its numbers. */
    struct list_head recipient_groups;
};

/* Makes `records` ready for ucimap_parse(&records->map, ...): a zeroed map
 * (libucimap leaves some of its fields to the caller) over this package's
 * section maps, and empty lists. */
void alarmcast_records_init(struct alarmcast_records *records);

#ifdef __cplusplus
}
#endif

#endif /* ALARMCAST_RECORDS_H */
