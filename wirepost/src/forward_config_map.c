/* libucimap tables of wirepost: section type `uplinker` onto struct forward_target. */
#include "forward_target.h"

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

struct uci_map wirepost_map = {
    .sections = wirepost_sectionmaps,
    .n_sections = ARRAY_SIZE(wirepost_sectionmaps),
};
