#include "forward_config.h"
#include "forward_target.h"

#include "tcp_link.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <uci.h>
}

struct list_head forward_targets = LIST_HEAD_INIT(forward_targets);

namespace
{
// Kept for the life of the process: the records point into its package.
struct uci_context *forward_uci_ctx;

forward_target *target_of(struct list_head *node)
{
    return reinterpret_cast<forward_target *>(reinterpret_cast<char *>(node) -
                                              offsetof(forward_target, list));
}
} // namespace

struct ucimap_section_data *forward_target_alloc(struct uci_map *, struct uci_sectionmap *,
                                                 struct uci_section *)
{
    auto *target = static_cast<forward_target *>(calloc(1, sizeof(forward_target)));
    // No record: libucimap skips the section.
    return target ? &target->map : nullptr;
}

int forward_target_init(struct uci_map *, void *section, struct uci_section *s)
{
    auto *target = static_cast<forward_target *>(section);
    INIT_LIST_HEAD(&target->list);
    target->name = s->e.name;
    return 0;
}

int forward_target_add(struct uci_map *, void *section)
{
    auto *target = static_cast<forward_target *>(section);
    list_add_tail(&target->list, &forward_targets);
    return 0;
}

void load_forward_config(const char *config_path)
{
    INIT_LIST_HEAD(&forward_targets);
    forward_uci_ctx = uci_alloc_context();
    if (forward_uci_ctx && config_path)
        uci_set_confdir(forward_uci_ctx, config_path);
    ucimap_init(&wirepost_map);
    struct uci_package *package = nullptr;
    if (!forward_uci_ctx || uci_load(forward_uci_ctx, "sms", &package) != UCI_OK) {
        printf("Error getting configuration file");
        return;
    }
    ucimap_parse(&wirepost_map, package);
}

void print_forward_config()
{
    for (struct list_head *node = forward_targets.next; node != &forward_targets;
         node = node->next) {
        const forward_target *target = target_of(node);
        // A record without a usable server prints an empty text.
        printf("\nhost %s", target->server ? target->server : "");
        printf("\nport %d\n", target->port);
        link_server = target->server;
        link_port = target->port;
    }
}
