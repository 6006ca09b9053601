/*
 * libucimap tables and section callbacks for the package "alarmcast". They
 * are C designated initialisers, as ucimap.h's macros require.
 */
#include "config/records.h"

#include <stdlib.h>
#include <string.h>

/* The records whose map libucimap calls back with. */
static struct alarmcast_records *records_of(struct uci_map *map)
{
    /* Recovers the alarmcast_records that embeds `map`, by subtracting the offset of its `map`
       member; this only holds because every map libucimap calls these callbacks with is the one
       alarmcast_records_init set up inside such a record. */
    return container_of(map, struct alarmcast_records, map);
}

/* A failed allocation returns NULL, which makes libucimap skip the section. */
static struct ucimap_section_data *iec_rule_alloc(struct uci_map *map, struct uci_sectionmap *sm,
                                                  struct uci_section *s)
{
    (void)map;
    (void)sm;
    (void)s;
    /* calloc zeroes the whole record, so every option pointer starts null and an option the
       section does not set is left null for the readers in config.cpp to treat as unset. */
    struct iec_rule *rule = calloc(1, sizeof(*rule));
    /* libucimap is handed the embedded `map` member, not the record; the UCIMAP_SECTION entry in
       iec_rule_section gives the offset that leads from one back to the other. */
    return rule ? &rule->map : NULL;
}

/* The name points at the UCI section's own text, which lives as long as the
 * loaded package. A `name` option replaces it later. */
static int iec_rule_init(struct uci_map *map, void *section, struct uci_section *s)
{
    (void)map;
    struct iec_rule *rule = section;
    /* Leaves the node self-linked, an empty list, until iec_rule_add links it into the records. */
    INIT_LIST_HEAD(&rule->list);
    rule->name = s->e.name;
    return 0;
}

/* Appending at the tail keeps the rules in the order add is called for them, which is the order
   iec_rules() hands out. */
static int iec_rule_add(struct uci_map *map, void *section)
{
    struct iec_rule *rule = section;
    list_add_tail(&rule->list, &records_of(map)->iec_rules);
    return 0;
}

/* Same pattern as the iec_to_gsm callbacks, for `alarmcast` sections: zeroed record, embedded map
   handed back, NULL when calloc fails. */
static struct ucimap_section_data *sms_target_alloc(struct uci_map *map, struct uci_sectionmap *sm,
                                                    struct uci_section *s)
{
    (void)map;
    (void)sm;
    (void)s;
    struct sms_target *target = calloc(1, sizeof(*target));
    return target ? &target->map : NULL;
}

static int sms_target_init(struct uci_map *map, void *section, struct uci_section *s)
{
    (void)map;
    struct sms_target *target = section;
    INIT_LIST_HEAD(&target->list);
    /* The section name stays until a `name` option, limited to NAME_MAXLEN, replaces it. */
    target->name = s->e.name;
    return 0;
}

static int sms_target_add(struct uci_map *map, void *section)
{
    struct sms_target *target = section;
    /* The last record in this list is the one iec_spool_prefix and the configured_* readers take
       their settings from, so the order of appends decides which section wins. */
    list_add_tail(&target->list, &records_of(map)->sms_targets);
    return 0;
}

/* Same three steps for `iec_link` sections, whose records go to the iec_link_rules list. */
static struct ucimap_section_data *link_rule_alloc(struct uci_map *map, struct uci_sectionmap *sm,
                                                   struct uci_section *s)
{
    (void)map;
    (void)sm;
    (void)s;
    struct iec_link_rule *rule = calloc(1, sizeof(*rule));
    return rule ? &rule->map : NULL;
}

static int link_rule_init(struct uci_map *map, void *section, struct uci_section *s)
{
    (void)map;
    struct iec_link_rule *rule = section;
    INIT_LIST_HEAD(&rule->list);
    rule->name = s->e.name;
    return 0;
}

static int link_rule_add(struct uci_map *map, void *section)
{
    struct iec_link_rule *rule = section;
    list_add_tail(&rule->list, &records_of(map)->iec_link_rules);
    return 0;
}

/* Records for `mqtt` sections, allocated zeroed like the others. */
static struct ucimap_section_data *mqtt_alloc(struct uci_map *map, struct uci_sectionmap *sm,
                                              struct uci_section *s)
{
    (void)map;
    (void)sm;
    (void)s;
    struct mqtt_section *section = calloc(1, sizeof(*section));
    return section ? &section->map : NULL;
}

/* Unlike the other types, no section name is kept: mqtt sections are told apart only by their
   place in the list, and mqtt_options() uses the last one. */
static int mqtt_init(struct uci_map *map, void *section, struct uci_section *s)
{
    (void)map;
    (void)s;
    struct mqtt_section *mqtt = section;
    INIT_LIST_HEAD(&mqtt->list);
    return 0;
}

static int mqtt_add(struct uci_map *map, void *section)
{
    struct mqtt_section *mqtt = section;
    list_add_tail(&mqtt->list, &records_of(map)->mqtt_sections);
    return 0;
}

/* Records for `recipient_group` sections; the group is known by its section name, as it has no
   name option. */
static struct ucimap_section_data *group_alloc(struct uci_map *map, struct uci_sectionmap *sm,
                                               struct uci_section *s)
{
    (void)map;
    (void)sm;
    (void)s;
    struct recipient_group *group = calloc(1, sizeof(*group));
    return group ? &group->map : NULL;
}

static int group_init(struct uci_map *map, void *section, struct uci_section *s)
{
    (void)map;
    struct recipient_group *group = section;
    INIT_LIST_HEAD(&group->list);
    group->name = s->e.name;
    return 0;
}

static int group_add(struct uci_map *map, void *section)
{
    struct recipient_group *group = section;
    list_add_tail(&group->list, &records_of(map)->recipient_groups);
    return 0;
}

/* Longest `name` and `outgoing_path` taken; longer values are ignored. */
enum { NAME_MAXLEN = 32, OUTGOING_PATH_MAXLEN = 64, SMSD_PATH_MAXLEN = 128 };

/* Options of `alarmcast` sections. Every value is taken as text or a list of texts, so libucimap
   never rejects one as a bad number and the checks, with their warnings, are left to the C++
   readers named below. */
static struct uci_optmap sms_target_options[] = {
    {
        UCIMAP_OPTION(struct sms_target, name),
        .type = UCIMAP_STRING,
        .data.s.maxlen = NAME_MAXLEN,
    },
    {
        UCIMAP_OPTION(struct sms_target, outgoing_path),
        .type = UCIMAP_STRING,
        .data.s.maxlen = OUTGOING_PATH_MAXLEN,
    },
    /* Numbers are texts, checked by config.cpp in the daemons' one number
     * syntax (daemonkit/number_syntax.h), so that a bad one is reported. */
    {
        UCIMAP_OPTION(struct sms_target, queue_limit),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, log_messages),
        .type = UCIMAP_STRING,
    },
    {
        /* checked by configured_iec_endpoint (config.cpp) */
        UCIMAP_OPTION(struct sms_target, iec_endpoint),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, sent_path),
        .type = UCIMAP_STRING,
        .data.s.maxlen = SMSD_PATH_MAXLEN,
    },
    {
        UCIMAP_OPTION(struct sms_target, failed_path),
        .type = UCIMAP_STRING,
        .data.s.maxlen = SMSD_PATH_MAXLEN,
    },
    /* Flood protection: texts as well (protection_config.cpp checks them). */
    {
        UCIMAP_OPTION(struct sms_target, sms_limit),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, sms_limit_window),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, digest_parts),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, chatter_holdoff),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, iec_silence_timeout),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, modbus_silence_timeout),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, silence_recipient),
        .type = UCIMAP_STRING,
    },
    /* Acknowledgement: texts too (ack_config.cpp checks them). */
    {
        UCIMAP_OPTION(struct sms_target, acknowledge),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, escalate_after),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, escalate_to),
        .type = UCIMAP_LIST | UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, ack_word),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, incoming_path),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, handled_path),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct sms_target, alerts_path),
        .type = UCIMAP_STRING,
    },
};

/* Options of `iec_to_gsm` sections. ioa, type_id and common_address stay text here; read_rule
   turns them into an address, a type and a common address, and a value it cannot use makes the
   rule not active. */
static struct uci_optmap iec_rule_options[] = {
    {
        UCIMAP_OPTION(struct iec_rule, name),
        .type = UCIMAP_STRING,
        .data.s.maxlen = NAME_MAXLEN,
    },
    {
        /* converted into `address` by config.cpp */
        UCIMAP_OPTION(struct iec_rule, ioa),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_rule, type_id),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_rule, notification_recipient),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_rule, text_0),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_rule, text_1),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_rule, text_2),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_rule, text_3),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_rule, station),
        .type = UCIMAP_STRING,
    },
    {
        /* converted into `ca` by config.cpp */
        UCIMAP_OPTION(struct iec_rule, common_address),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_rule, acknowledge),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_rule, escalate_after),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_rule, escalate_to),
        .type = UCIMAP_LIST | UCIMAP_STRING,
    },
};

/* All texts: config.cpp checks them (read_link_rule). */
static struct uci_optmap link_rule_options[] = {
    {
        UCIMAP_OPTION(struct iec_link_rule, name),
        .type = UCIMAP_STRING,
        .data.s.maxlen = NAME_MAXLEN,
    },
    {
        UCIMAP_OPTION(struct iec_link_rule, station),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_link_rule, notification_recipient),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_link_rule, text_lost),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_link_rule, text_restored),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_link_rule, delay),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_link_rule, acknowledge),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_link_rule, escalate_after),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct iec_link_rule, escalate_to),
        .type = UCIMAP_LIST | UCIMAP_STRING,
    },
};

/* A group has only the list of its numbers, written as list lines. */
static struct uci_optmap group_options[] = {
    {
        UCIMAP_OPTION(struct recipient_group, number),
        .type = UCIMAP_LIST | UCIMAP_STRING,
    },
};

/* Options of `mqtt` sections, all plain texts with no length limit in this table; the MQTT
   configuration code turns port, keepalive, status_interval and outbox_limit into numbers. */
static struct uci_optmap mqtt_options[] = {
    {
        UCIMAP_OPTION(struct mqtt_section, enabled),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, host),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, port),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, client_id),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, username),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, password),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, tls),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, ca_file),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, cert_file),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, key_file),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, topic_prefix),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, keepalive),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, status_interval),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, outbox_limit),
        .type = UCIMAP_STRING,
    },
    {
        UCIMAP_OPTION(struct mqtt_section, outbox_path),
        .type = UCIMAP_STRING,
    },
};

/* Ties the UCI section type "alarmcast" to the sms_target record, so one section type holds both
   the SMS targets and the daemon-wide settings read by the configured_* functions. */
static struct uci_sectionmap sms_target_section = {
    UCIMAP_SECTION(struct sms_target, map),
    .type = "alarmcast",
    .alloc = sms_target_alloc,
    .init = sms_target_init,
    .add = sms_target_add,
    .options = sms_target_options,
    .n_options = ARRAY_SIZE(sms_target_options),
};

/* UCIMAP_SECTION records where `map` lies inside struct iec_rule, which is what lets libucimap
   pass the record itself as `section` to init and add. */
static struct uci_sectionmap iec_rule_section = {
    UCIMAP_SECTION(struct iec_rule, map),
    .type = "iec_to_gsm",
    .alloc = iec_rule_alloc,
    .init = iec_rule_init,
    .add = iec_rule_add,
    .options = iec_rule_options,
    .n_options = ARRAY_SIZE(iec_rule_options),
};

/* Section type "iec_link" maps onto iec_link_rule with the callbacks above. */
static struct uci_sectionmap link_rule_section = {
    UCIMAP_SECTION(struct iec_link_rule, map),
    .type = "iec_link",
    .alloc = link_rule_alloc,
    .init = link_rule_init,
    .add = link_rule_add,
    .options = link_rule_options,
    .n_options = ARRAY_SIZE(link_rule_options),
};

/* Section type "mqtt"; named mqtt_section_map because mqtt_options is taken by the option table. */
static struct uci_sectionmap mqtt_section_map = {
    UCIMAP_SECTION(struct mqtt_section, map),
    .type = "mqtt",
    .alloc = mqtt_alloc,
    .init = mqtt_init,
    .add = mqtt_add,
    .options = mqtt_options,
    .n_options = ARRAY_SIZE(mqtt_options),
};

/* Section type "recipient_group" maps onto recipient_group records. */
static struct uci_sectionmap group_section = {
    UCIMAP_SECTION(struct recipient_group, map),
    .type = "recipient_group",
    .alloc = group_alloc,
    .init = group_init,
    .add = group_add,
    .options = group_options,
    .n_options = ARRAY_SIZE(group_options),
};

/* The five section types libucimap is told about through records->map; a section of any other type
   gets no record here. */
static struct uci_sectionmap *alarmcast_sections[] = {
    &sms_target_section, &iec_rule_section, &mqtt_section_map, &link_rule_section, &group_section,
};

void alarmcast_records_init(struct alarmcast_records *records)
{
    /* Zeroes the whole record, map and list heads alike, before anything in it is set. */
    memset(records, 0, sizeof(*records));
    /* The table of section maps is put in before ucimap_init and before any package is parsed into
       this map. */
    records->map.sections = alarmcast_sections;
    records->map.n_sections = ARRAY_SIZE(alarmcast_sections);
    ucimap_init(&records->map);
    /* The five list heads are initialised here, before any add callback appends to them; they
       point at themselves, so the record must stay where it is from now on, which is why
       AlarmcastConfig is neither copied nor moved. */
    INIT_LIST_HEAD(&records->iec_rules);
    INIT_LIST_HEAD(&records->sms_targets);
    INIT_LIST_HEAD(&records->iec_link_rules);
    INIT_LIST_HEAD(&records->mqtt_sections);
    INIT_LIST_HEAD(&records->recipient_groups);
}
