// Lists, elements and the package / section / option tree.
#include "uci_internal.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
char const uci_command_char[] = {'+', '-', 0, '@', '^', '|', '~'};
}

namespace uci_detail
{

// Every internal failure leaves through this exception; guard turns it into the returned status.
void throw_error(int code)
{
    throw UciError{code};
}

void *xmalloc(size_t size)
{
    // calloc zeroes the block; callers rely on fields such as anonymous, pointers and counters
    // starting at zero.
    void *p = calloc(1, size);
    if (!p)
        throw_error(UCI_ERR_MEM);
    return p;
}

void *xrealloc(void *ptr, size_t size)
{
    // On failure the original block is still valid and still owned by the caller.
    void *p = realloc(ptr, size);
    if (!p)
        throw_error(UCI_ERR_MEM);
    return p;
}

char *xstrdup(const char *s)
{
    char *p = strdup(s);
    if (!p)
        throw_error(UCI_ERR_MEM);
    return p;
}

void list_init(uci_list *l)
{
    // An empty list, or a detached node, points to itself.
    l->next = l->prev = l;
}

void list_insert(uci_list *after, uci_list *ptr)
{
    after->next->prev = ptr;
    ptr->prev = after;
    ptr->next = after->next;
    after->next = ptr;
}

void list_add(uci_list *head, uci_list *ptr)
{
    // Inserting after the last node (head->prev) appends at the tail.
    list_insert(head->prev, ptr);
}

void list_del(uci_list *ptr)
{
    ptr->prev->next = ptr->next;
    ptr->next->prev = ptr->prev;
    // Relinking to itself marks the node as detached, which free_element checks.
    list_init(ptr);
}

void list_set_pos(uci_list *head, uci_list *ptr, int pos)
{
    uci_list *new_head = head;
    uci_element *p;

    list_del(ptr);
    uci_foreach_element(head, p)
    {
        // pos counts elements to pass: with A, B and pos 1, A becomes the insertion point and the
        // node lands second. Zero or a negative value puts it first; a value past the end puts it
        // last.
        if (pos-- <= 0)
            break;
        new_head = &p->list;
    }
    list_insert(new_head, ptr);
}

uci_element *lookup_list(uci_list *list, const char *name)
{
    uci_element *e;
    uci_foreach_element(list, e)
    {
        // Unnamed elements are skipped; the first match in list order wins.
        if (e->name && !strcmp(e->name, name))
            return e;
    }
    return nullptr;
}

bool validate_str(const char *str, bool name, bool package)
{
    // Empty strings are rejected. Letters, digits and '_' always pass, '-' only for packages; with
    // name set nothing else passes, otherwise any printable byte from 33 to 126 does, so "a.b" is
    // a valid type but not a valid name.
    if (!*str)
        return false;
    for (; *str; str++) {
        unsigned char c = static_cast<unsigned char>(*str);
        if (isalnum(c) || c == '_')
            continue;
        if (c == '-' && package)
            continue;
        if (name || c < 33 || c > 126)
            return false;
    }
    return true;
}

uci_element *alloc_generic(uci_type type, const char *name, size_t size)
{
    auto *e = static_cast<uci_element *>(xmalloc(size));
    if (name) {
        // strdup is used instead of xstrdup so the element can be freed before throwing.
        e->name = strdup(name);
        if (!e->name) {
            free(e);
            throw_error(UCI_ERR_MEM);
        }
    }
    e->type = type;
    list_init(&e->list);
    return e;
}

void free_element(uci_element *e)
{
    if (!e)
        return;
    // Unlinks only a node that is actually linked; a zeroed or self-linked node is left as is.
    if (e->list.next && e->list.next != &e->list)
        list_del(&e->list);
    free(e->name);
    free(e);
}

uci_package *alloc_package(uci_context *ctx, const char *name)
{
    auto *p =
        reinterpret_cast<uci_package *>(alloc_generic(UCI_TYPE_PACKAGE, name, sizeof(uci_package)));
    p->ctx = ctx;
    list_init(&p->sections);
    list_init(&p->delta);
    list_init(&p->saved_delta);
    return p;
}

void free_delta(uci_delta *d)
{
    free_element(&d->e);
}

void free_package(uci_package *p)
{
    uci_element *e, *tmp;
    if (!p)
        return;
    // The safe iteration is needed because each free unlinks the current node.
    uci_foreach_element_safe(&p->sections, tmp, e) free_section(uci_to_section(e));
    uci_foreach_element_safe(&p->delta, tmp, e) free_delta(uci_to_delta(e));
    uci_foreach_element_safe(&p->saved_delta, tmp, e) free_delta(uci_to_delta(e));
    free(p->path);
    free_element(&p->e);
}

// Anonymous sections are named "cfg" + counter (2+ hex digits) + the low 16
// bits of the djb2 hash of the type. The name is fixed at creation, before
// any option exists.
static void name_anonymous(uci_section *s)
{
    uint32_t h = 5381;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(s->type); *c; c++)
        h = h * 33 + *c;
    h &= 0x7fffffff;
    char buf[32];
    snprintf(buf, sizeof(buf), "cfg%02x%04x", static_cast<unsigned>(s->package->n_section),
             static_cast<unsigned>(h & 0xffff));
    s->e.name = xstrdup(buf);
}

uci_section *alloc_section(uci_package *p, const char *type, const char *name)
{
    size_t typelen = strlen(type) + 1;
    auto *s = reinterpret_cast<uci_section *>(
        alloc_generic(UCI_TYPE_SECTION, name, sizeof(uci_section) + typelen));
    list_init(&s->options);
    // The type is stored inline after the struct; free_section and parse_config use this pointer
    // equality to tell it from a later replacement.
    s->type = uci_dataptr(s);
    memcpy(s->type, type, typelen);
    s->package = p;
    if (!name || !name[0]) {
        // An empty name is anonymous too; the copy alloc_generic made of "" is released.
        free(s->e.name);
        s->e.name = nullptr;
        s->anonymous = true;
    }
    // The counter grows for named sections as well, so anonymous numbering counts every section of
    // the package.
    p->n_section++;
    if (s->anonymous) {
        try {
            name_anonymous(s);
        } catch (...) {
            // At this point the section has no name and is not linked, so a plain free releases
            // it.
            free(s);
            throw;
        }
    }
    list_add(&p->sections, &s->e.list);
    return s;
}

void free_section(uci_section *s)
{
    uci_element *e, *tmp;
    uci_foreach_element_safe(&s->options, tmp, e) free_option(uci_to_option(e));
    if (s->type != uci_dataptr(s))
        free(s->type);
    free_element(&s->e);
}

uci_option *alloc_option(uci_section *s, const char *name, const char *value, uci_list *after)
{
    size_t vlen = strlen(value) + 1;
    auto *o = reinterpret_cast<uci_option *>(
        alloc_generic(UCI_TYPE_OPTION, name, sizeof(uci_option) + vlen));
    o->type = UCI_TYPE_STRING;
    o->v.string = uci_dataptr(o);
    memcpy(o->v.string, value, vlen);
    o->section = s;
    // Without a position the option is appended after the current last option.
    list_insert(after ? after : s->options.prev, &o->e.list);
    return o;
}

uci_option *alloc_list(uci_section *s, const char *name, uci_list *after)
{
    auto *o =
        reinterpret_cast<uci_option *>(alloc_generic(UCI_TYPE_OPTION, name, sizeof(uci_option)));
    o->type = UCI_TYPE_LIST;
    list_init(&o->v.list);
    o->section = s;
    list_insert(after ? after : s->options.prev, &o->e.list);
    return o;
}

void free_option(uci_option *o)
{
    uci_element *e, *tmp;
    if (o->e.type == UCI_TYPE_OPTION && o->type == UCI_TYPE_LIST) {
        // List items are freed before the option that holds them.
        uci_foreach_element_safe(&o->v.list, tmp, e) free_element(e);
    }
    free_element(&o->e);
}

void free_any(uci_element *e)
{
    switch (e->type) {
    case UCI_TYPE_PACKAGE:
        free_package(uci_to_package(e));
        break;
    case UCI_TYPE_SECTION:
        free_section(uci_to_section(e));
        break;
    case UCI_TYPE_OPTION:
        free_option(uci_to_option(e));
        break;
    case UCI_TYPE_DELTA:
        free_delta(uci_to_delta(e));
        break;
    default:
        free_element(e);
        break;
    }
}

void add_delta(uci_list *list, int cmd, const char *section, const char *option, const char *value)
{
    // One allocation holds the section string followed by the optional value; without a value
    // d->value stays null from the zeroed allocation.
    size_t size = strlen(section) + 1 + (value ? strlen(value) + 1 : 0);
    auto *d = reinterpret_cast<uci_delta *>(
        alloc_generic(UCI_TYPE_DELTA, option, sizeof(uci_delta) + size));
    char *ptr = uci_dataptr(d);
    d->cmd = static_cast<uci_command>(cmd);
    d->section = strcpy(ptr, section);
    if (value) {
        ptr += strlen(ptr) + 1;
        d->value = strcpy(ptr, value);
    }
    list_add(list, &d->e.list);
}

} // namespace uci_detail

using namespace uci_detail;

extern "C" {

bool uci_validate_text(const char *str)
{
    for (; *str; str++) {
        unsigned char c = static_cast<unsigned char>(*str);
        // Control bytes other than tab, LF and CR are rejected; bytes of 128 and above pass.
        if (c < 32 && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

int uci_lookup_next(uci_context *ctx, uci_element **e, uci_list *list, const char *name)
{
    return guard(ctx, [&] {
        check(e != nullptr && list != nullptr && name != nullptr);
        *e = lookup_list(list, name);
        if (!*e)
            throw_error(UCI_ERR_NOTFOUND);
    });
}

void uci_parse_section(uci_section *s, const uci_parse_option *opts, int n_opts, uci_option **tb)
{
    uci_element *e;
    // Every slot starts empty, so options absent from the section stay null.
    memset(tb, 0, static_cast<size_t>(n_opts) * sizeof(*tb));
    uci_foreach_element(&s->options, e)
    {
        uci_option *o = uci_to_option(e);
        for (int i = 0; i < n_opts; i++) {
            if (tb[i] || strcmp(opts[i].name, o->e.name) != 0)
                continue;
            // An option whose type differs is skipped rather than reported.
            if (opts[i].type != o->type)
                continue;
            tb[i] = o; // first matching option wins
            break;
        }
    }
}

static uint32_t hash_string(uint32_t h, const char *str)
{
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(str); *c; c++)
        h = h * 33 + *c;
    return h;
}

uint32_t uci_hash_options(uci_option **tb, int n_opts)
{
    // A fixed seed; the result depends on the order of tb as well as the names and values.
    uint32_t h = 0xdeadc0de;
    for (int i = 0; i < n_opts; i++) {
        uci_option *o = tb[i];
        if (!o)
            continue;
        h = hash_string(h, o->e.name);
        if (o->type == UCI_TYPE_STRING) {
            h = hash_string(h, o->v.string);
        } else {
            uci_element *e;
            // List items are hashed through their element names, which hold the item values.
            uci_foreach_element(&o->v.list, e) h = hash_string(h, e->name);
        }
    }
    return h;
}

} // extern "C"
