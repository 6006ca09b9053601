// Private parts of libucimap: ownership tracking, the option iterator and
// value conversion.
#pragma once

#include <ucimap.h>

#include <cstddef>

// The private records that the public header only names.

// One malloc'd block a section owns: string copies, lists, the name copy, cmap.
struct ucimap_alloc {
    void *block;
};

// A value a CUSTOM parse callback stored; given to its optmap's free callback
// when the section is released.
struct ucimap_alloc_custom {
    struct uci_optmap *optmap;
    void *value;
    void *owner; // the mapped struct, first argument of the callback
};

// A reference to a section that did not exist yet; tried again once every
// section of the package is mapped, then dropped.
struct ucimap_fixup {
    union ucimap_data *slot;       // the field, or the field holding the list
    struct uci_sectionmap *target; // the target must be a section of this map
    const char *target_name;       // points into the uci package
    bool into_list;                // append to the list instead of setting the field
    struct ucimap_fixup *next;
};

namespace ucimap_detail
{

inline bool is_list(int type)
{
    return (type & UCIMAP_TYPE) == UCIMAP_LIST;
}
inline bool is_simple(int type)
{
    return (type & UCIMAP_TYPE) == UCIMAP_SIMPLE;
}
inline bool is_list_auto(int type)
{
    return is_list(type) && (type & UCIMAP_LIST_AUTO);
}
inline int subtype(int type)
{
    return type & UCIMAP_SUBTYPE;
}
inline bool is_custom(int type)
{
    return subtype(type) == UCIMAP_CUSTOM;
}
inline bool is_fixup(int type)
{
    return subtype(type) == UCIMAP_SECTION;
}

inline void *section_ptr(ucimap_section_data *sd)
{
    return reinterpret_cast<char *>(sd) - sd->sm->smap_offset;
}

inline union ucimap_data *field_ptr(ucimap_section_data *sd, uci_optmap *om)
{
    return reinterpret_cast<union ucimap_data *>(static_cast<char *>(section_ptr(sd)) + om->offset);
}

// Stride between optmaps; 0 means sizeof(struct uci_optmap) and is written back.
inline size_t option_stride(uci_sectionmap *sm)
{
    if (!sm->options_size)
        sm->options_size = sizeof(struct uci_optmap);
    return sm->options_size;
}

inline uci_optmap *option_at(uci_sectionmap *sm, unsigned int i)
{
    return reinterpret_cast<uci_optmap *>(reinterpret_cast<char *>(sm->options) +
                                          static_cast<size_t>(i) * option_stride(sm));
}

// The optmap's declared type agrees with the field type UCIMAP_OPTION detected.
// An optmap that fails is ignored entirely.
bool optmap_type_ok(uci_sectionmap *sm, uci_optmap *om);

// Records ptr as owned by the section; false (and nothing recorded) if out of memory.
bool track(ucimap_section_data *sd, void *ptr);
bool track_custom(ucimap_section_data *sd, uci_optmap *om, void *ptr);

// Converts one value into the field (or a new list slot). 0 or a negative errno.
int add_value(ucimap_section_data *sd, uci_optmap *om, union ucimap_data *field, const char *str);

// Splits a string option on whitespace and converts each token (LIST_AUTO).
void convert_auto_list(ucimap_section_data *sd, uci_optmap *om, union ucimap_data *field,
                       const char *str);

void free_section(uci_map *map, ucimap_section_data *sd);

} // namespace ucimap_detail
