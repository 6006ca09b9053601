// Converting option values into mapped fields, and section references.
#include "ucimap_internal.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace ucimap_detail
{

bool optmap_type_ok(uci_sectionmap *sm, uci_optmap *om)
{
    // Type names must be equal strings, or both null.
    if (sm->type_name != om->type_name &&
        (!sm->type_name || !om->type_name || strcmp(sm->type_name, om->type_name) != 0))
        return false;
    // A negative detected_type and CUSTOM fields both pass. Otherwise list and scalar must agree,
    // lists pass whatever their subtype, and string, int and bool must equal the detected type
    // exactly.
    if (om->detected_type < 0 || is_custom(om->type))
        return true;
    if (is_list(om->type) != is_list(om->detected_type))
        return false;
    if (is_list(om->type))
        return true;
    int type = subtype(om->type);
    switch (type) {
    case UCIMAP_STRING:
    case UCIMAP_INT:
    case UCIMAP_BOOL:
        return type == om->detected_type;
    case UCIMAP_SECTION:
        return false; // a section pointer is never detected as string, int or bool
    default:
        return true;
    }
}

// The array grows by one entry per call; when realloc fails, the old array and length stay intact.
bool track(ucimap_section_data *sd, void *ptr)
{
    auto *map = static_cast<ucimap_alloc *>(
        realloc(sd->allocmap, (sd->allocmap_len + 1) * sizeof(ucimap_alloc)));
    if (!map)
        return false;
    sd->allocmap = map;
    sd->allocmap[sd->allocmap_len++].block = ptr;
    return true;
}

bool track_custom(ucimap_section_data *sd, uci_optmap *om, void *ptr)
{
    auto *list = static_cast<ucimap_alloc_custom *>(
        realloc(sd->alloc_custom, (sd->alloc_custom_len + 1) * sizeof(ucimap_alloc_custom)));
    if (!list)
        return false;
    sd->alloc_custom = list;
    sd->alloc_custom[sd->alloc_custom_len++] = {om, ptr, section_ptr(sd)};
    return true;
}

static union ucimap_data *list_append(ucimap_list *list)
{
    // A null or full list refuses; the new slot is zeroed so a rejected conversion leaves it
    // empty.
    if (!list || list->size <= list->n_items)
        return nullptr;
    union ucimap_data *slot = &list->item[list->n_items++];
    memset(slot, 0, sizeof(*slot));
    return slot;
}

static void *find_section(uci_map *map, ucimap_fixup *f)
{
    // The live list is searched before pending; the first section with the same sectionmap and
    // name wins.
    for (ucimap_section_data *head : {map->sdata, map->pending}) {
        for (ucimap_section_data *sd = head; sd; sd = sd->next) {
            if (sd->sm == f->target && !strcmp(f->target_name, sd->section_name))
                return section_ptr(sd);
        }
    }
    return nullptr;
}

bool resolve_fixup(uci_map *map, ucimap_fixup *f)
{
    void *target = find_section(map, f);
    if (!target)
        return false;
    // A list reference takes its slot only once the target is found, so unresolved references
    // leave no empty entries; a full list counts as unresolved.
    if (f->into_list) {
        union ucimap_data *slot = list_append(f->slot->list);
        if (!slot)
            return false;
        slot->ptr = target;
    } else {
        memcpy(f->slot, &target, sizeof(target));
    }
    return true;
}

static int add_fixup(ucimap_section_data *sd, union ucimap_data *field, uci_optmap *om,
                     const char *str)
{
    uci_map *map = sd->map;
    // The reference is tried at once and only a miss is queued; str is kept without a copy, so it
    // must live until the queue is run.
    ucimap_fixup tmp = {field, om->data.sm, str, is_list(om->type), nullptr};
    if (resolve_fixup(map, &tmp))
        return 0;
    auto *f = static_cast<ucimap_fixup *>(malloc(sizeof(ucimap_fixup)));
    if (!f)
        return -ENOMEM;
    *f = tmp;
    // A tail that is still null is pointed at the head before appending.
    if (!map->fixup_tail)
        map->fixup_tail = &map->fixup;
    *map->fixup_tail = f;
    map->fixup_tail = &f->next;
    return 0;
}

static bool parse_bool(const char *str, bool *out)
{
    // Only these exact lower-case words are accepted, so "yes", "On" or "true" are rejected.
    static const char *const yes[] = {"1", "on", "enabled"};
    static const char *const no[] = {"0", "off", "disabled"};
    for (const char *w : yes) {
        if (!strcmp(str, w)) {
            *out = true;
            return true;
        }
    }
    for (const char *w : no) {
        if (!strcmp(str, w)) {
            *out = false;
            return true;
        }
    }
    return false;
}

// strtol with the optmap's base (0 = automatic: 0x hex, leading 0 octal);
// trailing characters and values outside int are rejected.
static bool parse_int(const char *str, int base, int *out)
{
    // Bases that strtol does not accept are refused here. The int range check matters where long
    // is wider than int, so "2147483648" is rejected, and "12abc" fails on its trailing text.
    if (base != 0 && (base < 2 || base > 36))
        return false;
    char *end = nullptr;
    errno = 0;
    long val = strtol(str, &end, base);
    if (errno == ERANGE || val < INT_MIN || val > INT_MAX)
        return false;
    if (end && *end)
        return false;
    *out = static_cast<int>(val);
    return true;
}

// Built-in conversion into tdata; -EINVAL rejects the value.
static int convert(ucimap_section_data *sd, uci_optmap *om, const char *str,
                   union ucimap_data *tdata)
{
    switch (subtype(om->type)) {
    case UCIMAP_STRING: {
        // Over-long values are dropped, never cut.
        if (om->data.s.maxlen > 0 && strlen(str) > static_cast<size_t>(om->data.s.maxlen))
            return -EINVAL;
        // The copy is owned by the section through track, so the struct only borrows it.
        char *s = strdup(str);
        if (!s)
            return -ENOMEM;
        if (!track(sd, s)) {
            free(s);
            return -ENOMEM;
        }
        tdata->s = s;
        return 0;
    }
    case UCIMAP_BOOL:
        return parse_bool(str, &tdata->b) ? 0 : -EINVAL;
    case UCIMAP_INT:
        return parse_int(str, om->data.i.base, &tdata->i) ? 0 : -EINVAL;
    default: // CUSTOM: the parse callback stores the value
        return 0;
    }
}

// Writes exactly the field's width (int, bool or pointer), never more.
static void store_scalar(uci_optmap *om, union ucimap_data *field, const union ucimap_data *v)
{
    switch (subtype(om->type)) {
    case UCIMAP_INT:
        memcpy(field, &v->i, sizeof(v->i));
        break;
    case UCIMAP_BOOL:
        memcpy(field, &v->b, sizeof(v->b));
        break;
    default:
        memcpy(field, &v->s, sizeof(v->s));
        break;
    }
}

int add_value(ucimap_section_data *sd, uci_optmap *om, union ucimap_data *field, const char *str)
{
    // Section references bypass conversion and take no list slot here; resolve_fixup appends them.
    if (is_fixup(om->type))
        return add_fixup(sd, field, om, str);

    union ucimap_data *target = field;
    if (is_list(om->type)) {
        // The slot is taken first: a rejected item leaves a zeroed entry.
        target = list_append(field->list);
        if (!target)
            return -ENOMEM;
    }
    union ucimap_data tdata;
    memset(&tdata, 0, sizeof(tdata));
    // Conversion runs before parse, so parse only sees values the built-in check accepts; for
    // non-custom types the converted value is written after parse and replaces what parse left in
    // the slot.
    int err = convert(sd, om, str, &tdata);
    if (err)
        return err;

    if (om->parse) {
        void *before = nullptr;
        // For CUSTOM with a free callback, the slot is compared before and after parse, and a
        // changed pointer is recorded so the free callback gets it when the section is released.
        bool custom_owned = is_custom(om->type) && om->free;
        if (custom_owned)
            memcpy(&before, target, sizeof(before));
        if (om->parse(section_ptr(sd), om, target, str) < 0)
            return -EINVAL;
        if (custom_owned) {
            void *after;
            memcpy(&after, target, sizeof(after));
            if (after != before && !track_custom(sd, om, after))
                return -ENOMEM;
        }
    }
    if (is_custom(om->type))
        return 0;
    // A list slot is a whole union and gets all of it; a scalar field gets only its own width.
    if (is_list(om->type))
        *target = tdata;
    else
        store_scalar(om, target, &tdata);
    return 0;
}

static bool is_space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

void convert_auto_list(ucimap_section_data *sd, uci_optmap *om, union ucimap_data *field,
                       const char *str)
{
    // One tracked copy is cut in place, so each token, and any reference queued by name, points
    // into it until the section is freed; "a  b" yields "a" and "b".
    char *s = strdup(str);
    if (!s)
        return;
    if (!track(sd, s)) { // tokens (and references to them) live in this copy
        free(s);
        return;
    }
    for (;;) {
        while (is_space(*s))
            s++;
        if (!*s)
            break;
        char *token = s;
        while (*s && !is_space(*s))
            s++;
        if (*s)
            *s++ = 0;
        // Errors are not reported; a rejected token still leaves its zeroed list slot.
        add_value(sd, om, field, token);
    }
}

} // namespace ucimap_detail
