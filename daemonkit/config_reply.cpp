/*
 * Writes a daemon's configuration into a libubox blob buffer. add_section_array opens one unnamed
 * table per section and fills it through add_section_members, which walks the section's option
 * rules and its values side by side by index. add_warnings adds the start-up lines. Each function
 * expects the buffer to be ready for its members and closes every container it opens.
 */
#include "config_reply.h"

namespace daemonkit
{

void add_section_members(blob_buf &buf, const MappedSection &section)
{
    const std::span<const OptionRule> options = section.rule().options;
    // A `name` option in force names the section in its place.
    const std::string *name = &section.name();
    // The loop does not stop at the first match, so a later set `name` option would win; an unset
    // one leaves the section's own name in place.
    for (std::size_t i = 0; i < options.size(); ++i)
        if (std::string_view(options[i].name) == "name" && section[i].set)
            name = &section[i].text;
    blobmsg_add_string(&buf, "name", name->c_str());
    for (std::size_t i = 0; i < options.size(); ++i) {
        const OptionRule &rule = options[i];
        const OptionValue &value = section[i];
        if (std::string_view(rule.name) == "name")
            continue;
        // A secret's value is never written: '<name>_set' is true only when the option is set to a
        // non-empty text.
        if (rule.secret) {
            const std::string set = std::string(rule.name) + "_set";
            blobmsg_add_u8(&buf, set.c_str(), value.set && !value.text.empty());
            continue;
        }
        if (!value.set)
            continue;
        switch (rule.kind) {
        case ValueKind::whole:
            blobmsg_add_u32(&buf, rule.name, static_cast<uint32_t>(value.whole));
            break;
        case ValueKind::real:
            blobmsg_add_double(&buf, rule.name, value.real);
            break;
        case ValueKind::flag:
            blobmsg_add_u8(&buf, rule.name, value.flag);
            break;
        case ValueKind::text:
        case ValueKind::choice:
        case ValueKind::items:
        case ValueKind::count:
            blobmsg_add_string(&buf, rule.name, value.text.c_str());
            break;
        }
    }
}

void add_section_array(blob_buf &buf, const char *name,
                       const std::vector<const MappedSection *> &sections)
{
    void *array = blobmsg_open_array(&buf, name);
    for (const MappedSection *section : sections) {
        // Array elements carry no name, hence the null.
        void *table = blobmsg_open_table(&buf, nullptr);
        add_section_members(buf, *section);
        blobmsg_close_table(&buf, table);
    }
    blobmsg_close_array(&buf, array);
}

void add_warnings(blob_buf &buf, const Warnings &warnings)
{
    void *array = blobmsg_open_array(&buf, "warnings");
    for (const std::string &warning : warnings)
        blobmsg_add_string(&buf, nullptr, warning.c_str());
    blobmsg_close_array(&buf, array);
}

} // namespace daemonkit
