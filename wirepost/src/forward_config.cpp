#include "forward_config.h"

#include "daemonkit/console.h"
#include "daemonkit/number_syntax.h"

#include <cstdlib>

using daemonkit::console_print;
using daemonkit::console_write;
using daemonkit::Stream;
using daemonkit::text_or_empty;

struct list_head forward_targets = LIST_HEAD_INIT(forward_targets);

namespace
{
constexpr daemonkit::NumberSpec kPortSpec{1, 65535};

// Kept for the life of the process: the records point into its package.
uci_context *forward_uci_ctx;
// The loaded package, kept with its context for the audit.
uci_package *forward_package;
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
    uci_package *package = nullptr;
    if (!forward_uci_ctx || uci_load(forward_uci_ctx, "sms", &package) != UCI_OK) {
        console_write(Stream::out, "Error getting configuration file");
        return;
    }
    ucimap_parse(&wirepost_map, package);
    forward_package = package;
    forward_target *target;
    list_for_each_entry(target, &forward_targets, list)
    {
        const daemonkit::WholeNumber number =
            daemonkit::parse_whole_number(target->port ? target->port : "", kPortSpec);
        target->port_number =
            number.verdict == daemonkit::NumberVerdict::valid ? static_cast<int>(number.value) : 0;
    }
}

bool forward_config_loaded()
{
    return forward_package != nullptr;
}

void audit_forward_config(daemonkit::Warnings &warnings)
{
    static const char *const init_script_types[] = {"service", nullptr};
    daemonkit::audit_package(wirepost_map, forward_package, init_script_types, warnings);
    const forward_target *target;
    list_for_each_entry(target, &forward_targets, list)
    {
        if (!target->port)
            continue;
        const daemonkit::WholeNumber number =
            daemonkit::parse_whole_number(target->port, kPortSpec);
        if (number.verdict != daemonkit::NumberVerdict::valid)
            warnings.push_back(std::string("section '") + target->name + "' (uplinker): port '" +
                               target->port + "' " + daemonkit::number_problem(number, kPortSpec) +
                               ", not taken");
    }
}

void print_forward_config()
{
    const forward_target *target;
    list_for_each_entry(target, &forward_targets, list)
    {
        // A record without a usable server prints an empty text.
        console_print(Stream::out, "\nhost %s\nport %d\n", text_or_empty(target->server),
                      target->port_number);
    }
}

const forward_target *last_forward_target()
{
    if (list_empty(&forward_targets))
        return nullptr;
    return list_last_entry(&forward_targets, forward_target, list);
}

void unload_forward_config()
{
    ucimap_cleanup(&wirepost_map);
    if (forward_uci_ctx)
        uci_free_context(forward_uci_ctx);
    forward_uci_ctx = nullptr;
    forward_package = nullptr;
    INIT_LIST_HEAD(&forward_targets);
}
