/* libucimap tables of wirepost: section type `uplinker` onto struct forward_target. */
#include "forward_target.h"

#include <stdlib.h>
#include <string.h>

/* The records whose map libucimap calls back with. */
static struct wirepost_records *records_of(struct uci_map *map)
{
    return container_of(map, struct wirepost_records, map);
}

/* A failed allocation returns NULL, which makes libucimap skip the section. */
static struct ucimap_section_data *
forward_target_alloc(struct uci_map *map, struct uci_sectionmap *sm, struct uci_section *s)
{
    (void)map;
    (void)sm;
    (void)s;
    struct forward_target *target = calloc(1, sizeof(*target));
    return target ? &target->map : NULL;
}

/* The name points at the UCI section's own text, which lives as long as the loaded package. */
static int forward_target_init(struct uci_map *map, void *section, struct uci_section *s)
{
    (void)map;
    struct forward_target *target = section;
    INIT_LIST_HEAD(&target->list);
    target->name = s->e.name;
    return 0;
}

static int forward_target_add(struct uci_map *map, void *section)
{
    struct forward_target *target = section;
    list_add_tail(&target->list, &records_of(map)->forward_targets);
    return 0;
}

static struct uci_optmap forward_target_options[] = {
    {
        UCIMAP_OPTION(struct forward_target, server),
        .type = UCIMAP_STRING,
        .data.s.maxlen = FORWARD_SERVER_MAXLEN,
    },
    {
        /* converted into port_number by forward_config.cpp */
        UCIMAP_OPTION(struct forward_target, port),
        .type = UCIMAP_STRING,
    },
};

/* Not const: libucimap writes the default option stride back into the section map. */
static struct uci_sectionmap forward_target_sectionmap = {
    UCIMAP_SECTION(struct forward_target, map),
    .type = "uplinker",
    .alloc = forward_target_alloc,
    .init = forward_target_init,
    .add = forward_target_add,
    .options = forward_target_options,
    .n_options = ARRAY_SIZE(forward_target_options),
};

static struct uci_sectionmap *wirepost_sectionmaps[] = {
    &forward_target_sectionmap,
};

void wirepost_records_init(struct wirepost_records *records)
{
    memset(records, 0, sizeof(*records));
    records->map.sections = wirepost_sectionmaps;
    records->map.n_sections = ARRAY_SIZE(wirepost_sectionmaps);
    ucimap_init(&records->map);
    INIT_LIST_HEAD(&records->forward_targets);
}
