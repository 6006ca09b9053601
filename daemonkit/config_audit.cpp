/*
 * Checks a loaded UCI package against a ucimap description and collects warnings for what that map
 * would pass over without a word. audit_package visits each section, finds its section map by type
 * and hands mapped sections to audit_section. audit_section looks up each option's map by name,
 * then checks whether a list was given and whether the value converts. The option lookup walks raw
 * bytes at the section map's stride, so it depends on the options array being laid out the way
 * ucimap lays it out. Nothing in the package is changed, and warnings are appended in package
 * order.
 */
#include "config_audit.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace daemonkit
{
namespace
{

uci_sectionmap *find_section_map(const uci_map &map, const char *type)
{
    for (unsigned i = 0; i < map.n_sections; ++i)
        if (std::strcmp(map.sections[i]->type, type) == 0)
            return map.sections[i];
    return nullptr;
}

// The option maps follow each other at the section map's stride (ucimap
// fills a zero stride in with the plain size).
uci_optmap *find_option_map(uci_sectionmap &section_map, const char *name)
{
    const std::size_t stride =
        section_map.options_size ? section_map.options_size : sizeof(uci_optmap);
    auto *bytes = reinterpret_cast<unsigned char *>(section_map.options);
    for (unsigned i = 0; i < section_map.n_options; ++i) {
        // Entry i starts i * stride bytes in: with a stride of 48, the entry at i = 2 begins at
        // byte 96.
        auto *option_map = reinterpret_cast<uci_optmap *>(bytes + i * stride);
        if (std::strcmp(option_map->name, name) == 0)
            return option_map;
    }
    return nullptr;
}

// Why ucimap does not take `value` for `option_map`, or an empty text.
std::string rejection(const uci_optmap &option_map, const char *value)
{
    // Only the subtype bits choose the check; every other subtype returns an empty text and so
    // never warns.
    switch (option_map.type & UCIMAP_SUBTYPE) {
    case UCIMAP_INT: {
        // errno is cleared first so that an ERANGE left by an earlier call is not read as this
        // conversion's.
        errno = 0;
        char *end = nullptr;
        const long number = std::strtol(value, &end, option_map.data.i.base);
        // "12x" stops at 'x' and fails here; an empty value leaves end on its terminator and
        // passes.
        if (*end != '\0')
            return "is not a whole number";
        // Where long is wider than int, 3000000000 fits a long yet exceeds INT_MAX, so the bounds
        // are tested as well as errno.
        if (errno == ERANGE || number < INT_MIN || number > INT_MAX)
            return "is out of range";
        return "";
    }
    case UCIMAP_STRING: {
        const int limit = option_map.data.s.maxlen;
        // A limit of zero or below means no limit; a value of exactly `limit` bytes passes.
        if (limit > 0 && std::strlen(value) > static_cast<std::size_t>(limit))
            return "is longer than " + std::to_string(limit) + " characters";
        return "";
    }
    default:
        return "";
    }
}

std::string where(const uci_section &section)
{
    // For example "section 'lan' (interface)".
    return std::string("section '") + section.e.name + "' (" + section.type + ")";
}

void audit_section(uci_sectionmap &section_map, uci_section &section, Warnings &warnings)
{
    uci_element *element;
    uci_foreach_element(&section.options, element)
    {
        uci_option *option = uci_to_option(element);
        const char *name = option->e.name;
        uci_optmap *option_map = find_option_map(section_map, name);
        if (!option_map) {
            warnings.push_back(where(section) + ": unknown option '" + name + "', ignored");
            continue;
        }
        const bool wants_list = (option_map->type & UCIMAP_TYPE) == UCIMAP_LIST;
        // A list ends the checks for this option either way: it is warned about only when the map
        // wants a single value, and its items are never converted.
        if (option->type != UCI_TYPE_STRING) {
            if (!wants_list)
                warnings.push_back(
                    where(section) + ": '" + name +
                    "' is given as a list; it takes a single value (option), ignored");
            continue;
        }
        const std::string why = rejection(*option_map, option->v.string);
        if (!why.empty())
            warnings.push_back(where(section) + ": value '" + option->v.string + "' of '" + name +
                               "' " + why + ", not taken");
    }
}

bool is_one_of(const char *type, const char *const *types)
{
    // A null array counts as empty, so every unmapped type is then warned about.
    for (; types && *types; ++types)
        if (std::strcmp(type, *types) == 0)
            return true;
    return false;
}

} // namespace

void audit_package(const uci_map &map, uci_package *package, const char *const *other_types,
                   Warnings &warnings)
{
    // A package that failed to load gives no warnings.
    if (!package)
        return;
    uci_element *element;
    uci_foreach_element(&package->sections, element)
    {
        uci_section *section = uci_to_section(element);
        uci_sectionmap *section_map = find_section_map(map, section->type);
        if (!section_map) {
            // Types used by other readers of the package are passed over in silence.
            if (!is_one_of(section->type, other_types))
                warnings.push_back(where(*section) + ": unknown section type, ignored");
            continue;
        }
        audit_section(*section_map, *section, warnings);
    }
}

} // namespace daemonkit
