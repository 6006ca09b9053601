// Section mapping: allocation, init/add callbacks, list sizing, clean-up.
#include "ucimap_internal.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace ucimap_detail
{

bool resolve_fixup(uci_map *map, ucimap_fixup *f);

// The free callback runs first, while the strings, lists and custom values the struct points to
// are still allocated. Then every tracked block is freed, then every custom value through its
// optmap's free callback, then the two tracking arrays, and last the block itself.
void free_section(uci_map *map, ucimap_section_data *sd)
{
    void *section = section_ptr(sd);
    if (sd->sm->free)
        sd->sm->free(map, section);
    for (unsigned int i = 0; i < sd->allocmap_len; i++)
        free(sd->allocmap[i].block);
    for (unsigned int i = 0; i < sd->alloc_custom_len; i++) {
        ucimap_alloc_custom *a = &sd->alloc_custom[i];
        a->optmap->free(a->owner, a->optmap, a->value);
    }
    free(sd->alloc_custom);
    free(sd->allocmap);
    free(section); // the block starts at the user struct
}

static uci_option *find_option(uci_section *s, const char *name)
{
    uci_element *e;
    uci_foreach_element(&s->options, e)
    {
        if (!strcmp(e->name, name))
            return uci_to_option(e);
    }
    return nullptr;
}

static bool is_space(char c)
{
    // The unsigned char cast keeps isspace defined for bytes above 127 where char is signed.
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// Number of values option `o` will supply to a list optmap.
static size_t count_values(uci_optmap *om, uci_option *o)
{
    size_t n = 0;
    if (!o)
        return 0;
    // A LIST option counts its elements; a string counts only for a LIST_AUTO optmap, as
    // whitespace-separated tokens, so " a  b c " gives 3 and a string for a plain list gives 0.
    if (o->type == UCI_TYPE_LIST) {
        uci_element *e;
        uci_foreach_element(&o->v.list, e) n++;
    } else if (is_list_auto(om->type)) {
        for (const char *p = o->v.string; *p;) {
            while (is_space(*p))
                p++;
            if (!*p)
                break;
            n++;
            while (*p && !is_space(*p))
                p++;
        }
    }
    return n;
}

// Gives every list field an empty list sized for the values to come.
static bool alloc_lists(uci_sectionmap *sm, ucimap_section_data *sd, uci_section *s)
{
    // Each valid list optmap gets a zeroed list with room for exactly as many items as the option
    // supplies, with n_items 0, even when that count is zero; list_append refuses once it is full.
    for (unsigned int i = 0; i < sm->n_options; i++) {
        uci_optmap *om = option_at(sm, i);
        if (!optmap_type_ok(sm, om) || !is_list(om->type))
            continue;
        size_t n = count_values(om, find_option(s, om->name));
        // The list's size is an int, so a count above INT_MAX fails the parse instead of wrapping.
        if (n > INT_MAX)
            return false;
        size_t size = sizeof(ucimap_list) + n * sizeof(union ucimap_data);
        auto *list = static_cast<ucimap_list *>(calloc(1, size));
        // A list that could not be tracked is not yet owned by the section, so it is freed here.
        if (!list || !track(sd, list)) {
            free(list);
            return false;
        }
        list->size = static_cast<int>(n);
        field_ptr(sd, om)->list = list;
    }
    return true;
}

// Each option goes to the first optmap with the same name; options with no optmap, a failing type
// check or a mismatched shape are skipped, and conversion errors are not reported.
static void parse_options(uci_sectionmap *sm, ucimap_section_data *sd, uci_section *s)
{
    uci_element *e;
    uci_foreach_element(&s->options, e)
    {
        uci_optmap *om = nullptr;
        for (unsigned int i = 0; i < sm->n_options && !om; i++) {
            uci_optmap *tmp = option_at(sm, i);
            if (tmp->name && !strcmp(e->name, tmp->name))
                om = tmp;
        }
        if (!om || !optmap_type_ok(sm, om))
            continue;
        union ucimap_data *field = field_ptr(sd, om);
        uci_option *o = uci_to_option(e);
        if (o->type == UCI_TYPE_STRING && is_simple(om->type)) {
            add_value(sd, om, field, o->v.string);
        } else if (o->type == UCI_TYPE_LIST && is_list(om->type)) {
            uci_element *item;
            uci_foreach_element(&o->v.list, item) add_value(sd, om, field, item->name);
        } else if (o->type == UCI_TYPE_STRING && is_list_auto(om->type)) {
            convert_auto_list(sd, om, field, o->v.string);
        }
    }
}

// The append point of the live list (found by walking it if the map was
// never initialised).
static ucimap_section_data **live_list_tail(uci_map *map)
{
    if (!map->sdata_tail) {
        map->sdata_tail = &map->sdata;
        while (*map->sdata_tail)
            map->sdata_tail = &(*map->sdata_tail)->next;
    }
    return map->sdata_tail;
}

// Appends to whichever list sdata_tail points into (the pending list during ucimap_parse, the live
// list otherwise); ref records the link that holds sd.
static void append_live(uci_map *map, ucimap_section_data *sd)
{
    live_list_tail(map);
    sd->next = nullptr;
    sd->ref = map->sdata_tail;
    *map->sdata_tail = sd;
    map->sdata_tail = &sd->next;
}

// Calls add; < 0 releases the section, anything else makes it live.
static int add_section(uci_map *map, ucimap_section_data *sd)
{
    // sd may still carry links from the pending list; they are cleared before add sees it.
    sd->next = nullptr;
    sd->ref = nullptr;
    int r = sd->sm->add ? sd->sm->add(map, section_ptr(sd)) : 0;
    if (r < 0) {
        free_section(map, sd);
        return r;
    }
    // A positive result from add counts as success and is not passed on.
    append_live(map, sd);
    return 0;
}

// Releases a header whose init has not run (out of memory).
static int fail_mem(ucimap_section_data *sd)
{
    for (unsigned int i = 0; i < sd->allocmap_len; i++)
        free(sd->allocmap[i].block);
    free(sd->allocmap);
    free(section_ptr(sd));
    return UCI_ERR_MEM;
}

// The header for a new section: from the alloc callback (only the header is
// zeroed; the rest keeps what alloc put there) or a zeroed block of alloc_len.
// NULL skips this sectionmap for the section.
static ucimap_section_data *alloc_section_data(uci_map *map, uci_sectionmap *sm, uci_section *s)
{
    if (sm->alloc) {
        ucimap_section_data *sd = sm->alloc(map, sm, s);
        if (sd)
            memset(sd, 0, sizeof(*sd));
        return sd;
    }
    // The header sits at smap_offset inside the block, so the block must reach past it;
    // section_ptr later steps back from the header to the block start.
    if (sm->alloc_len < sm->smap_offset + sizeof(ucimap_section_data))
        return nullptr; // not a UCIMAP_SECTION map: nowhere to put the header
    char *block = static_cast<char *>(calloc(1, sm->alloc_len));
    return block ? reinterpret_cast<ucimap_section_data *>(block + sm->smap_offset) : nullptr;
}

// Each queued reference gets one last try, then its record is freed whether or not it resolved,
// and the queue is left empty.
static void run_fixups(uci_map *map)
{
    ucimap_fixup *f = map->fixup;
    while (f) {
        ucimap_fixup *next = f->next;
        resolve_fixup(map, f); // still unresolved: dropped
        free(f);
        f = next;
    }
    map->fixup = nullptr;
    map->fixup_tail = &map->fixup;
}

} // namespace ucimap_detail

using namespace ucimap_detail;

extern "C" {

int ucimap_init(uci_map *map)
{
    map->fixup = nullptr;
    map->sdata = nullptr;
    map->fixup_tail = &map->fixup;
    map->sdata_tail = &map->sdata;
    return 0;
}

int ucimap_parse_section(uci_map *map, uci_sectionmap *sm, ucimap_section_data *sd, uci_section *s)
{
    // map and sm are set first because section_ptr, field_ptr and the list sizing all read sm.
    sd->map = map;
    sd->sm = sm;
    if (!alloc_lists(sm, sd, s))
        return fail_mem(sd);
    char *name = strdup(s->e.name);
    if (!name || !track(sd, name)) {
        free(name);
        return fail_mem(sd);
    }
    sd->section_name = name;
    // One change bit per optmap, all clear; ucimap_set_changed sets them and ucimap_store_section
    // clears them.
    sd->cmap = static_cast<unsigned char *>(calloc(1, BITFIELD_SIZE(sm->n_options)));
    if (!sd->cmap || !track(sd, sd->cmap)) {
        free(sd->cmap);
        return fail_mem(sd);
    }

    // Errors before this point give UCI_ERR_MEM; a nonzero init result releases the whole section
    // through free_section and is returned unchanged.
    int err = sm->init ? sm->init(map, section_ptr(sd), s) : 0;
    if (err) {
        free_section(map, sd);
        return err;
    }
    // Inside ucimap_parse the section is only queued on the pending list; add runs later, after
    // the references are resolved.
    if (map->parsed) {
        // Outside ucimap_parse: add runs before the options are converted.
        err = add_section(map, sd);
        if (err)
            return err;
    } else {
        append_live(map, sd);
    }
    // Options are converted after the section is listed, so a reference to this section itself, or
    // to one listed earlier, resolves at once.
    parse_options(sm, sd, s);
    return 0;
}

void ucimap_parse(uci_map *map, uci_package *pkg)
{
    if (!pkg)
        return;
    // The live tail is saved and sdata_tail redirected, so every section mapped in this pass
    // collects on the pending list.
    ucimap_section_data **live_tail = live_list_tail(map);
    map->parsed = false;
    map->pending = nullptr;
    map->sdata_tail = &map->pending;

    uci_element *e;
    uci_foreach_element(&pkg->sections, e)
    {
        uci_section *s = uci_to_section(e);
        // A section is offered to every sectionmap of its type, so it can be mapped several times;
        // a null header skips that pairing.
        for (unsigned int i = 0; i < map->n_sections; i++) {
            uci_sectionmap *sm = map->sections[i];
            if (!sm || !sm->type || strcmp(s->type, sm->type) != 0)
                continue;
            ucimap_section_data *sd = alloc_section_data(map, sm, s);
            if (!sd)
                continue;
            ucimap_parse_section(map, sm, sd, s);
        }
    }

    // The live tail is restored before the fixups and adds, so add_section appends to the live
    // list.
    map->parsed = true;
    map->sdata_tail = live_tail;
    run_fixups(map);

    // Pending is detached first because each add_section relinks sd onto the live list; sections
    // whose add fails are freed.
    ucimap_section_data *sd = map->pending;
    map->pending = nullptr;
    while (sd) {
        ucimap_section_data *next = sd->next;
        add_section(map, sd);
        sd = next;
    }
}

void ucimap_cleanup(uci_map *map)
{
    ucimap_section_data *sd = map->sdata;
    map->sdata = nullptr;
    map->sdata_tail = &map->sdata;
    while (sd) {
        ucimap_section_data *next = sd->next;
        free_section(map, sd);
        sd = next;
    }
    run_fixups(map); // nothing can resolve now; just release the queue
}

} // extern "C"
