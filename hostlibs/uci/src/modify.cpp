// Tuple lookup ("pkg.section.option=value") and in-memory changes.
#include "uci_internal.h"

#include <cstdlib>
#include <cstring>

namespace uci_detail
{

// flags has an enum type, so the combined bits are cast back to it.
static void add_flag(uci_ptr *ptr, int flag)
{
    ptr->flags = static_cast<decltype(ptr->flags)>(ptr->flags | flag);
}

void do_parse_ptr(uci_context *, uci_ptr *ptr, char *str)
{
    memset(ptr, 0, sizeof(*ptr));
    char *last = strchr(str, '=');
    if (last) {
        *last = 0;
        ptr->value = last + 1;
    }
    ptr->package = strsep(&str, ".");
    ptr->section = strsep(&str, ".");
    // One part targets the package, two a section, three an option.
    if (!ptr->section) {
        ptr->target = UCI_TYPE_PACKAGE;
    } else {
        ptr->option = strsep(&str, ".");
        ptr->target = ptr->option ? UCI_TYPE_OPTION : UCI_TYPE_SECTION;
    }
    // A fourth dotted part, an invalid package or option name, or invalid value text is a parse
    // error, and ptr is zeroed again.
    bool ok = !(ptr->option && strsep(&str, "."));
    ok = ok && !(ptr->package && !validate_package(ptr->package));
    ok = ok && !(ptr->option && !validate_name(ptr->option));
    ok = ok && !(ptr->value && !uci_validate_text(ptr->value));
    if (!ok) {
        memset(ptr, 0, sizeof(*ptr));
        throw_error(UCI_ERR_PARSE);
    }
    // A section that is not a plain name, such as @interface[0], is left for lookup_ext_section.
    if (ptr->section && !validate_name(ptr->section))
        add_flag(ptr, kLookupExtended);
}

// "@type[i]" or "@[i]": the i-th section of that type (any type), counting
// named and anonymous ones; a negative i counts from the end.
static uci_element *lookup_ext_section(uci_ptr *ptr)
{
    const char *sec = ptr->section;
    const char *open = strchr(sec, '[');
    size_t len = strlen(sec);
    if (sec[0] != '@' || !open || len < 3 || sec[len - 1] != ']')
        throw_error(UCI_ERR_INVAL);
    const char *close = strchr(open, ']');
    if (close != sec + len - 1)
        throw_error(UCI_ERR_INVAL);
    char idxbuf[32];
    size_t idxlen = static_cast<size_t>(close - open - 1);
    if (idxlen >= sizeof(idxbuf))
        throw_error(UCI_ERR_INVAL);
    memcpy(idxbuf, open + 1, idxlen);
    idxbuf[idxlen] = 0;
    char *end = nullptr;
    long idx = strtol(idxbuf, &end, 10);
    if (*end)
        throw_error(UCI_ERR_INVAL);
    size_t typelen = static_cast<size_t>(open - sec - 1);
    char *type = typelen ? strndup(sec + 1, typelen) : nullptr;
    if (typelen && !type)
        throw_error(UCI_ERR_MEM);
    if (type && !validate_type(type)) {
        free(type);
        throw_error(UCI_ERR_INVAL);
    }
    // The first pass counts matching sections so a negative index can be turned around: with three
    // interface sections, @interface[-1] gives -1 + 3 = 2, the third.
    uci_element *e;
    long count = 0;
    uci_foreach_element(&ptr->p->sections, e)
    {
        if (!type || !strcmp(uci_to_section(e)->type, type))
            count++;
    }
    if (idx < 0)
        idx += count;
    uci_element *found = nullptr;
    long c = 0;
    // An index still out of range finds nothing and ptr->section keeps its @ form; on a match it
    // is replaced by the section's real name.
    uci_foreach_element(&ptr->p->sections, e)
    {
        if (type && strcmp(uci_to_section(e)->type, type) != 0)
            continue;
        if (c++ == idx) {
            found = e;
            break;
        }
    }
    free(type);
    if (found)
        ptr->section = found->name;
    return found;
}

void do_lookup_ptr(uci_context *ctx, uci_ptr *ptr, char *str, bool extended)
{
    check(ptr != nullptr);
    if (str)
        do_parse_ptr(ctx, ptr, str);
    add_flag(ptr, kLookupDone);

    // The package comes from ptr->p if set, otherwise from the loaded packages by name, and only
    // then from disk through do_load.
    uci_element *e = ptr->p ? &ptr->p->e : nullptr;
    if (!e) {
        check(ptr->package != nullptr);
        e = lookup_list(&ctx->root, ptr->package);
    }
    if (!e) {
        ptr->p = do_load(ctx, ptr->package);
        if (!ptr->p)
            throw_error(UCI_ERR_NOTFOUND);
        e = &ptr->p->e;
    }
    ptr->p = uci_to_package(e);
    ptr->last = e;

    // A missing section or option is not an error: the lookup returns with kLookupDone set but not
    // kLookupComplete, and ptr->last at the deepest element found.
    if (ptr->section || ptr->s) {
        // A section already in ptr->s is used as is; @ syntax is resolved only when extended is
        // true and is otherwise invalid.
        if (ptr->s)
            e = &ptr->s->e;
        else if (ptr->flags & kLookupExtended)
            e = extended ? lookup_ext_section(ptr) : (throw_error(UCI_ERR_INVAL), nullptr);
        else
            e = lookup_list(&ptr->p->sections, ptr->section);
        if (!e)
            return;
        ptr->last = e;
        ptr->s = uci_to_section(e);
        if (ptr->option) {
            e = lookup_list(&ptr->s->options, ptr->option);
            if (!e)
                return;
            ptr->o = uci_to_option(e);
            ptr->last = e;
        }
    }
    add_flag(ptr, kLookupComplete);
}

void expand_ptr(uci_context *ctx, uci_ptr *ptr, bool complete)
{
    check(ptr != nullptr);
    // A pointer not yet looked up is resolved here with @ syntax allowed; complete demands that
    // every named part was found.
    if (!(ptr->flags & kLookupDone))
        do_lookup_ptr(ctx, ptr, nullptr, true);
    if (complete && !(ptr->flags & kLookupComplete))
        throw_error(UCI_ERR_NOTFOUND);
    check(ptr->p != nullptr);
    // Names missing from ptr are filled in from the elements found, so deltas can be recorded by
    // name.
    if (ptr->p && !ptr->package)
        ptr->package = ptr->p->e.name;
    if (ptr->s && !ptr->section)
        ptr->section = ptr->s->e.name;
    if (ptr->o && !ptr->option)
        ptr->option = ptr->o->e.name;
}

static void record(uci_context *ctx, uci_ptr *ptr, int cmd, const char *value)
{
    // Only changes made by the caller, not replayed deltas, are logged, and only for packages that
    // keep deltas.
    if (!ctx->internal && ptr->p->has_delta)
        add_delta(&ptr->p->delta, cmd, ptr->section, ptr->option, value);
}

static void set_section_type(uci_section *s, const char *type)
{
    char *copy = xstrdup(type);
    // The type may live in the section's own allocation at uci_dataptr, which must not be freed;
    // the copy is taken first, so a failure changes nothing.
    if (s->type != uci_dataptr(s))
        free(s->type);
    s->type = copy;
}

void do_set(uci_context *ctx, uci_ptr *ptr)
{
    expand_ptr(ctx, ptr, false);
    check(ptr->value != nullptr);
    check(ptr->s || (!ptr->option && ptr->section));
    // A section's value is its type, so a non-empty one must be a valid type name.
    if (!ptr->option && ptr->value[0])
        check(validate_type(ptr->value));
    if (!ptr->o && ptr->s && ptr->option) {
        uci_element *e = lookup_list(&ptr->s->options, ptr->option);
        if (e)
            ptr->o = uci_to_option(e);
    }
    // An empty value deletes the target when it was found, so network.lan.proto= removes proto,
    // and does nothing otherwise.
    if (!ptr->value[0]) {
        // Setting something missing to nothing is not an error.
        if (ptr->flags & kLookupComplete)
            do_delete(ctx, ptr);
        return;
    }
    // The branches add an option, add a section named by ptr->section with the value as its type,
    // replace an option's value, or retype a section; anything else is invalid.
    if (!ptr->o && ptr->option) {
        ptr->o = alloc_option(ptr->s, ptr->option, ptr->value, nullptr);
        ptr->last = &ptr->o->e;
    } else if (!ptr->s && ptr->section) {
        ptr->s = alloc_section(ptr->p, ptr->value, ptr->section);
        ptr->last = &ptr->s->e;
    } else if (ptr->o && ptr->option) {
        uci_option *old = ptr->o;
        // An unchanged string value returns early, so nothing is recorded.
        if (old->type == UCI_TYPE_STRING && !strcmp(old->v.string, ptr->value))
            return;
        // The replacement takes the old option's list position; ptr->option is repointed if it
        // shares the old name, which free_option releases.
        ptr->o = alloc_option(ptr->s, ptr->option, ptr->value, &old->e.list);
        if (ptr->option == old->e.name)
            ptr->option = ptr->o->e.name;
        free_option(old);
        ptr->last = &ptr->o->e;
    } else if (ptr->s && ptr->section) {
        set_section_type(ptr->s, ptr->value);
        ptr->last = &ptr->s->e;
    } else {
        throw_error(UCI_ERR_INVAL);
    }
    record(ctx, ptr, UCI_CMD_CHANGE, ptr->value);
}

static void add_item(uci_option *o, const char *value)
{
    uci_element *e = alloc_generic(UCI_TYPE_ITEM, value, sizeof(uci_element));
    list_add(&o->v.list, &e->list);
}

void do_add_list(uci_context *ctx, uci_ptr *ptr)
{
    expand_ptr(ctx, ptr, false);
    check(ptr->s != nullptr && ptr->option != nullptr && ptr->value != nullptr);
    // A list option just gains the item; otherwise a new list is built, so proto=dhcp plus static
    // gives the list dhcp, static.
    if (ptr->o && ptr->o->type == UCI_TYPE_LIST) {
        add_item(ptr->o, ptr->value);
    } else {
        // A string option becomes a list of [old value, new value] in place.
        uci_option *prev = ptr->o;
        uci_option *o = alloc_list(ptr->s, ptr->option, prev ? &prev->e.list : nullptr);
        try {
            if (prev)
                add_item(o, prev->v.string);
            add_item(o, ptr->value);
        } catch (...) {
            free_option(o);
            throw;
        }
        if (prev) {
            if (ptr->option == prev->e.name)
                ptr->option = o->e.name;
            free_option(prev);
        }
        ptr->o = o;
    }
    ptr->last = &ptr->o->e;
    record(ctx, ptr, UCI_CMD_LIST_ADD, ptr->value);
}

void do_del_list(uci_context *ctx, uci_ptr *ptr)
{
    expand_ptr(ctx, ptr, false);
    check(ptr->s != nullptr && ptr->value != nullptr);
    // Nothing happens, and nothing is recorded, when the option is missing or holds a string.
    if (!(ptr->o && ptr->option) || ptr->o->type != UCI_TYPE_LIST)
        return;
    record(ctx, ptr, UCI_CMD_LIST_DEL, ptr->value);
    uci_element *e, *tmp;
    // Every item equal to value is removed, not just the first.
    uci_foreach_element_safe(&ptr->o->v.list, tmp, e)
    {
        if (!strcmp(ptr->value, e->name))
            free_element(e);
    }
}

void do_rename(uci_context *ctx, uci_ptr *ptr)
{
    expand_ptr(ctx, ptr, true);
    check(ptr->s != nullptr && ptr->value != nullptr);
    uci_element *e = ptr->last;
    // The delta is recorded before the rename, so it carries the old name from ptr; ptr->last is
    // the option when one was given, else the section.
    record(ctx, ptr, UCI_CMD_RENAME, ptr->value);
    char *name = xstrdup(ptr->value);
    free(e->name);
    e->name = name;
    // A renamed section counts as named from then on.
    if (e->type == UCI_TYPE_SECTION)
        uci_to_section(e)->anonymous = false;
}

void do_delete(uci_context *ctx, uci_ptr *ptr)
{
    expand_ptr(ctx, ptr, true);
    check(ptr->s != nullptr);
    // Example: network.lan.dns=1 on a list of three removes the second item; an index past the end
    // removes and records nothing.
    if (ptr->o && ptr->o->type == UCI_TYPE_LIST && ptr->value && *ptr->value) {
        // "option=<index>" removes one list item.
        char *end = nullptr;
        long index = strtol(ptr->value, &end, 10);
        if (end == ptr->value)
            throw_error(UCI_ERR_INVAL);
        long pos = 0;
        uci_element *e, *tmp;
        uci_foreach_element_safe(&ptr->o->v.list, tmp, e)
        {
            if (pos++ == index) {
                record(ctx, ptr, UCI_CMD_REMOVE, ptr->value);
                free_element(e);
                break;
            }
        }
        return;
    }
    record(ctx, ptr, UCI_CMD_REMOVE, nullptr);
    uci_element *target = ptr->last;
    // Clearing the pointer to the freed element keeps callers from reusing it; without an option
    // the section itself is removed.
    if (ptr->option)
        ptr->o = nullptr;
    else if (ptr->section)
        ptr->s = nullptr;
    ptr->last = nullptr;
    free_any(target);
}

void do_reorder(uci_context *ctx, uci_section *s, int pos)
{
    check(s != nullptr);
    uci_package *p = s->package;
    // The position is stored as decimal text so a replayed ^ line can read it back with strtol.
    list_set_pos(&p->sections, &s->e.list, pos);
    if (!ctx->internal && p->has_delta) {
        char order[32];
        snprintf(order, sizeof(order), "%d", pos);
        add_delta(&p->delta, UCI_CMD_REORDER, s->e.name, nullptr, order);
    }
}

} // namespace uci_detail

using namespace uci_detail;

extern "C" {

int uci_parse_ptr(uci_context *ctx, uci_ptr *ptr, char *str)
{
    return guard(ctx, [&] {
        check(str != nullptr && ptr != nullptr);
        do_parse_ptr(ctx, ptr, str);
    });
}

int uci_lookup_ptr(uci_context *ctx, uci_ptr *ptr, char *str, bool extended)
{
    return guard(ctx, [&] { do_lookup_ptr(ctx, ptr, str, extended); });
}

int uci_set(uci_context *ctx, uci_ptr *ptr)
{
    return guard(ctx, [&] { do_set(ctx, ptr); });
}

int uci_add_list(uci_context *ctx, uci_ptr *ptr)
{
    return guard(ctx, [&] { do_add_list(ctx, ptr); });
}

int uci_del_list(uci_context *ctx, uci_ptr *ptr)
{
    return guard(ctx, [&] { do_del_list(ctx, ptr); });
}

int uci_rename(uci_context *ctx, uci_ptr *ptr)
{
    return guard(ctx, [&] { do_rename(ctx, ptr); });
}

int uci_delete(uci_context *ctx, uci_ptr *ptr)
{
    return guard(ctx, [&] { do_delete(ctx, ptr); });
}

int uci_reorder_section(uci_context *ctx, uci_section *s, int pos)
{
    return guard(ctx, [&] { do_reorder(ctx, s, pos); });
}

int uci_add_section(uci_context *ctx, uci_package *p, const char *type, uci_section **res)
{
    return guard(ctx, [&] {
        check(p != nullptr && type != nullptr && validate_type(type));
        // A null name makes the section anonymous; the ADD delta records the name the section was
        // given and its type.
        uci_section *s = alloc_section(p, type, nullptr);
        if (res)
            *res = s;
        if (!ctx->internal && p->has_delta)
            add_delta(&p->delta, UCI_CMD_ADD, s->e.name, nullptr, type);
    });
}

} // extern "C"
