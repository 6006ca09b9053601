// Writing changed fields back, list resizing and freeing single items.
#include "ucimap_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ucimap_detail
{

// Text for one value; nullptr skips it. buf holds numbers.
static const char *value_text(ucimap_section_data *sd, uci_optmap *om, union ucimap_data *data,
                              char (&buf)[32])
{
    // The text is the string field itself, an int in decimal, a bool as 1 or 0, or a referenced
    // section's name, found by adding the target map's smap_offset to the stored pointer. A null
    // reference gives an empty string. A format callback can replace the text, and a negative
    // result skips the value; a null string field also returns nullptr.
    char *str = nullptr;
    switch (subtype(om->type)) {
    case UCIMAP_STRING:
        memcpy(&str, data, sizeof(str));
        break;
    case UCIMAP_INT: {
        int i;
        memcpy(&i, data, sizeof(i));
        snprintf(buf, sizeof(buf), "%d", i);
        str = buf;
        break;
    }
    case UCIMAP_BOOL: {
        bool b;
        memcpy(&b, data, sizeof(b));
        snprintf(buf, sizeof(buf), "%d", b ? 1 : 0);
        str = buf;
        break;
    }
    case UCIMAP_SECTION: {
        void *target;
        memcpy(&target, data, sizeof(target));
        str = const_cast<char *>("");
        if (target && om->data.sm) {
            auto *tsd = reinterpret_cast<ucimap_section_data *>(static_cast<char *>(target) +
                                                                om->data.sm->smap_offset);
            str = const_cast<char *>(tsd->section_name);
        }
        break;
    }
    default:
        break;
    }
    if (om->format) {
        if (om->format(section_ptr(sd), om, data, &str) < 0)
            return nullptr;
        if (!str)
            str = const_cast<char *>("");
    }
    return str;
}

static void fill_ptr(uci_ptr *ptr, uci_section *s, const char *option)
{
    uci_package *p = s->package;
    // The struct is zeroed first so fields not set here are empty; the lookup fills in the
    // existing option, if any, and its result is not checked.
    memset(ptr, 0, sizeof(*ptr));
    ptr->package = p->e.name;
    ptr->p = p;
    ptr->section = s->e.name;
    ptr->s = s;
    ptr->option = option;
    uci_lookup_ptr(p->ctx, ptr, nullptr, false);
}

static int store_option(ucimap_section_data *sd, uci_optmap *om, uci_section *s)
{
    uci_context *ctx = s->package->ctx;
    union ucimap_data *data = field_ptr(sd, om);
    char buf[32];
    uci_ptr ptr;
    fill_ptr(&ptr, s, om->name);
    // A scalar is one uci_set; a skipped value leaves the stored option untouched.
    if (!is_list(om->type)) {
        ptr.value = value_text(sd, om, data, buf);
        return ptr.value ? uci_set(ctx, &ptr) : 0;
    }
    ucimap_list *list = data->list;
    bool first = true;
    for (int j = 0; list && j < list->n_items; j++) {
        ptr.value = value_text(sd, om, &list->item[j], buf);
        if (!ptr.value)
            continue;
        // The first written item replaces the whole option through uci_set and each later one is
        // appended, so items "a", skipped, "b" store the list a b; an empty or null list writes
        // nothing.
        int ret = first ? uci_set(ctx, &ptr) : uci_add_list(ctx, &ptr);
        first = false;
        if (ret)
            return ret;
    }
    return 0;
}

} // namespace ucimap_detail

using namespace ucimap_detail;

extern "C" {

void ucimap_set_changed(ucimap_section_data *sd, void *field)
{
    uci_sectionmap *sm = sd->sm;
    size_t ofs =
        static_cast<size_t>(static_cast<char *>(field) - static_cast<char *>(section_ptr(sd)));
    // The first optmap whose offset equals the field's distance from the struct start gets its
    // bit; a pointer that matches none marks nothing.
    for (unsigned int i = 0; i < sm->n_options; i++) {
        if (option_at(sm, i)->offset == ofs) {
            SET_BIT(sd->cmap, i);
            return;
        }
    }
}

int ucimap_store_section(uci_map *map, uci_package *p, ucimap_section_data *sd)
{
    (void)map;
    uci_section *s = nullptr;
    uci_element *e;
    uci_foreach_element(&p->sections, e)
    {
        if (sd->section_name && !strcmp(e->name, sd->section_name)) {
            s = uci_to_section(e);
            break;
        }
    }
    if (!s)
        return UCI_ERR_NOTFOUND;

    uci_sectionmap *sm = sd->sm;
    for (unsigned int i = 0; i < sm->n_options; i++) {
        uci_optmap *om = option_at(sm, i);
        if (!TEST_BIT(sd->cmap, i))
            continue;
        int ret = store_option(sd, om, s);
        if (ret)
            return ret;
        // The bit is cleared only after a successful write, so after an error the failing option
        // and all later ones stay marked.
        CLR_BIT(sd->cmap, i);
    }
    return 0;
}

int ucimap_resize_list(ucimap_section_data *sd, ucimap_list **list, int items)
{
    if (items < 0)
        return -EINVAL;
    size_t size = sizeof(ucimap_list) + static_cast<size_t>(items) * sizeof(union ucimap_data);
    // A null list gets a new tracked one of the requested size.
    if (!*list) {
        auto *fresh = static_cast<ucimap_list *>(calloc(1, size));
        if (!fresh)
            return -ENOMEM;
        if (!track(sd, fresh)) {
            free(fresh);
            return -ENOMEM;
        }
        fresh->size = items;
        *list = fresh;
        return 0;
    }
    ucimap_alloc *a = nullptr;
    for (unsigned int i = 0; i < sd->allocmap_len && !a; i++) {
        if (sd->allocmap[i].block == *list)
            a = &sd->allocmap[i];
    }
    // Only a block this section tracks can be resized, because the tracking entry must follow the
    // new address for free_section.
    if (!a)
        return -ENOENT;
    int old_size = (*list)->size;
    auto *grown = static_cast<ucimap_list *>(realloc(a->block, size));
    if (!grown)
        return -ENOMEM;
    a->block = grown;
    if (items > old_size) // keep the items, zero only the new tail
        memset(&grown->item[old_size], 0,
               static_cast<size_t>(items - old_size) * sizeof(union ucimap_data));
    grown->size = items;
    // Shrinking below n_items drops the items past the new size: size 4, n_items 3, resized to 1
    // leaves n_items 1.
    if (grown->n_items > items)
        grown->n_items = items;
    *list = grown;
    return 0;
}

void ucimap_free_item(ucimap_section_data *sd, void *item)
{
    void *ptr;
    memcpy(&ptr, item, sizeof(ptr));
    // item is read as a pointer-sized field; a null one is left alone, and any other is cleared
    // before it is released.
    if (!ptr)
        return;
    void *null = nullptr;
    memcpy(item, &null, sizeof(null));

    for (unsigned int i = 0; i < sd->allocmap_len; i++) {
        if (sd->allocmap[i].block != ptr)
            continue;
        free(ptr);
        // The last entry moves into the freed place, so tracking order is not kept.
        sd->allocmap[i] = sd->allocmap[--sd->allocmap_len];
        return;
    }
    for (unsigned int i = 0; i < sd->alloc_custom_len; i++) {
        ucimap_alloc_custom a = sd->alloc_custom[i];
        if (a.value != ptr)
            continue;
        // The record is removed before the callback runs, and a pointer found in neither array is
        // not freed.
        sd->alloc_custom[i] = sd->alloc_custom[--sd->alloc_custom_len];
        a.optmap->free(a.owner, a.optmap, a.value);
        return;
    }
}

} // extern "C"
