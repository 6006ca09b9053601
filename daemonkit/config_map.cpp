/*
 * Implements the mapper that the daemons read their UCI package through. map_package walks the
 * package's sections, matches each by type to a SectionRule and builds a MappedSection that starts
 * with every option at its default. map_options then replaces those defaults option by option:
 * single values go through map_value and convert, list values through take_items. Each step
 * appends a warning instead of failing. load_package adds a second pass over the raw file text,
 * because libuci has already merged sections of the same name and only the text still shows the
 * repeats.
 */
#include "config_map.h"

#include "console.h"
#include "gsm_text.h"
#include "platform.h"
#include "uci_package.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace daemonkit
{
namespace
{

std::string quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// "; the default '502' applies", or "; not set" for an option without one.
std::string consequence(const OptionRule &rule)
{
    // With fallback "502" this gives "; the default '502' applies".
    return rule.fallback ? "; the default " + quoted(rule.fallback) + " applies" : "; not set";
}

std::string choice_list(std::span<const char *const> choices)
{
    std::string list;
    for (const char *choice : choices)
        list += (list.empty() ? "" : ", ") + std::string(choice);
    return list;
}

// Joins with a bare comma, the form split_items reads back: items a and b give "a,b".
std::string joined(const std::vector<std::string> &items)
{
    std::string text;
    for (const std::string &item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

// Converts one single value; empty problem when taken.
std::string convert(const OptionRule &rule, std::string_view text, OptionValue &value)
{
    // The written form is stored before converting, so a value that converts keeps its text as
    // written.
    value.text = text;
    switch (rule.kind) {
    case ValueKind::text:
        // With `cut` set, an overlong text passes here and map_value cuts it afterwards; a
        // max_length of 0 skips the test.
        if (rule.max_length && text.size() > rule.max_length && !rule.cut)
            return "is longer than " + std::to_string(rule.max_length) + " bytes";
        // The check sees the whole written text, even one that map_value cuts later.
        return rule.check ? rule.check(text) : std::string();
    case ValueKind::whole: {
        const WholeNumber number = parse_whole_number(text, rule.range);
        // The parsed number is stored even when number_problem reports it; map_value then returns
        // the default instead.
        value.whole = number.value;
        return number_problem(number, rule.range);
    }
    case ValueKind::real: {
        const RealNumber number = parse_real_number(text, rule.range.hex);
        value.real = number.value;
        return number.valid ? std::string() : "is not a number";
    }
    case ValueKind::flag: {
        const std::optional<bool> flag = parse_flag(text);
        // A flag that does not parse stores false, and map_value replaces it by the default.
        value.flag = flag.value_or(false);
        return flag ? std::string() : "is not an on/off value (1 or 0)";
    }
    case ValueKind::choice:
        // Matching is exact and case-sensitive, and the first matching name's table index is
        // stored.
        for (std::size_t i = 0; i < rule.choices.size(); ++i)
            if (text == rule.choices[i]) {
                value.choice = i;
                return {};
            }
        return "is not one of: " + choice_list(rule.choices);
    // Neither caller passes items here, since both branch on items first; count is the enum's end
    // marker.
    case ValueKind::items:
    case ValueKind::count:
        break;
    }
    return {};
}

// The items of `written` (list values or comma forms) that pass the check and
// fit the length limit; a warning for each one that does not.
void take_items(const OptionRule &rule, const std::vector<std::string_view> &written,
                const std::string &where, OptionValue &value, Warnings &warnings)
{
    std::vector<std::string> items;
    // Every written value is split on commas, so list lines and the comma form mix: list lines
    // "a,b" and "c" give a, b and c.
    for (std::string_view text : written)
        split_items(text, items);
    std::size_t length = 0;
    for (std::string &item : items) {
        const std::string why = rule.check ? rule.check(item) : std::string();
        if (!why.empty()) {
            warnings.push_back(where + ": " + quoted(item) + " " + why + "; left out of the list");
            continue;
        }
        // Each item after the first one in value.items adds a byte for its comma: items of 3 and 4
        // bytes come to 3 + 1 + 4 = 8. A refused item adds nothing, so a shorter one after it may
        // still fit.
        const std::size_t with_comma = length + (value.items.empty() ? 0 : 1) + item.size();
        if (rule.max_length && with_comma > rule.max_length) {
            warnings.push_back(where + ": the list is longer than " +
                               std::to_string(rule.max_length) + " bytes; " + quoted(item) +
                               " left out");
            continue;
        }
        length = with_comma;
        if (rule.note) {
            const std::string note = rule.note(item);
            if (!note.empty())
                warnings.push_back(where + ": " + note);
        }
        value.items.push_back(std::move(item));
    }
    value.text = joined(value.items);
    // given and set both follow whether value.items holds any item when the walk ends.
    value.given = value.set = !value.items.empty();
}

// The single value of one option as written; a warning and the default when
// it cannot be taken.
OptionValue take_single(const OptionRule &rule, std::string_view text, const std::string &where,
                        Warnings &warnings)
{
    std::string problem;
    // map_value supplies the default and the problem text when the value is not taken.
    OptionValue value = map_value(rule, text, problem);
    if (!problem.empty())
        warnings.push_back(where + ": " + problem);
    // The note is consulted only for a value taken from the package, and it sees the text in
    // force, which is the cut one when cutting applied.
    if (rule.note && value.given) {
        const std::string note = rule.note(value.text);
        if (!note.empty())
            warnings.push_back(where + ": " + note);
    }
    return value;
}

const SectionRule *find_section_rule(const PackageRule &rule, std::string_view type)
{
    for (const SectionRule &section : rule.sections)
        if (type == section.type)
            return &section;
    return nullptr;
}

bool is_other_type(const PackageRule &rule, std::string_view type)
{
    for (const char *other : rule.other_types)
        if (type == other)
            return true;
    return false;
}

void map_options(uci_section *s, MappedSection &section, Warnings &warnings)
{
    const std::span<const OptionRule> options = section.rule().options;
    uci_element *e = nullptr;
    uci_foreach_element(&s->options, e)
    {
        uci_option *o = uci_to_option(e);
        std::size_t index = 0;
        // Exact, case-sensitive search by name; the position found is the index into the section's
        // values.
        while (index < options.size() && std::strcmp(options[index].name, e->name) != 0)
            ++index;
        if (index == options.size()) {
            warnings.push_back(section.label() + ": unknown option " + quoted(e->name) +
                               ", ignored");
            continue;
        }
        const OptionRule &rule = options[index];
        const std::string where = section.label() + ": option " + quoted(rule.name);
        std::vector<std::string_view> written;
        // A plain option becomes a one-element vector and a list gives its items in order, so
        // take_items treats both forms alike.
        if (o->type == UCI_TYPE_STRING) {
            written.emplace_back(o->v.string);
        } else {
            uci_element *item = nullptr;
            uci_foreach_element(&o->v.list, item) written.emplace_back(item->name);
        }
        if (rule.kind == ValueKind::items) {
            take_items(rule, written, where, section[index], warnings);
            continue;
        }
        // A list for a single-value option leaves the default that the section already holds.
        if (o->type != UCI_TYPE_STRING) {
            warnings.push_back(where + " is a list but takes one value" + consequence(rule));
            continue;
        }
        // Only a plain option reaches here, so `written` holds exactly its one value.
        section[index] = take_single(rule, written.front(), where, warnings);
    }
}

// The section name of a `config` line, or nothing for an anonymous section
// or another line. UCI quotes with ' or ", or writes the name bare.
std::optional<std::string> config_line_name(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    // At most three words are read; a '#' begins a comment that ends the scan.
    while (at < line.size() && words.size() < 3) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        if (at == line.size() || line[at] == '#')
            break;
        std::string word;
        // A quoted word runs to the matching quote; without a closing quote it takes the rest of
        // the line, and the step past the end stops the loop.
        if (line[at] == '\'' || line[at] == '"') {
            const char quote = line[at++];
            while (at < line.size() && line[at] != quote)
                word += line[at++];
            ++at;
        } else {
            while (at < line.size() && line[at] != ' ' && line[at] != '\t')
                word += line[at++];
        }
        words.push_back(std::move(word));
    }
    // config iface 'lan' gives lan; a two-word line such as config iface, or an empty quoted name,
    // gives nothing.
    if (words.size() < 3 || words[0] != "config" || words[2].empty())
        return std::nullopt;
    return words[2];
}

std::string read_file(const std::string &path)
{
    std::string text;
    FILE *file = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened yields an empty text and so no warnings about repeated names.
    if (!file)
        return text;
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        text.append(block, got);
    std::fclose(file);
    return text;
}

} // namespace

MappedSection::MappedSection(const SectionRule &rule, std::string name)
    : rule_(&rule), name_(std::move(name)), label_(std::string(rule.type) + " " + quoted(name_))
{
    values_.reserve(rule.options.size());
    // Every option starts at its default, so options the package does not write read as defaults.
    for (const OptionRule &option : rule.options)
        values_.push_back(default_value(option));
}

std::vector<const MappedSection *> MappedPackage::of_type(std::string_view type) const
{
    std::vector<const MappedSection *> found;
    for (const MappedSection &section : sections)
        if (type == section.rule().type)
            found.push_back(&section);
    return found;
}

std::vector<MappedSection *> MappedPackage::of_type(std::string_view type)
{
    std::vector<MappedSection *> found;
    for (MappedSection &section : sections)
        if (type == section.rule().type)
            found.push_back(&section);
    return found;
}

const MappedSection *MappedPackage::last_of_type(std::string_view type) const
{
    const std::vector<const MappedSection *> found = of_type(type);
    // The last in file order wins when several sections share a type.
    return found.empty() ? nullptr : found.back();
}

void MappedPackage::leave_out(const MappedSection &section, const std::string &why)
{
    warnings.push_back(section.label() + ": " + why + "; left out");
}

void MappedPackage::warn(const MappedSection &section, const std::string &what)
{
    warnings.push_back(section.label() + ": " + what);
}

void split_items(std::string_view text, std::vector<std::string> &items)
{
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // Empty items are dropped: "a,,b," gives a and b, and an empty text adds nothing.
        if (!item.empty())
            items.emplace_back(item);
        if (comma == std::string_view::npos)
            return;
        text.remove_prefix(comma + 1);
    }
}

OptionValue default_value(const OptionRule &rule)
{
    OptionValue value;
    // Without a fallback the value stays unset, with both set and given false.
    if (!rule.fallback)
        return value;
    if (rule.kind == ValueKind::items) {
        split_items(rule.fallback, value.items);
        value.text = joined(value.items);
    } else {
        // The fallback is converted as a written value would be; convert's result is not looked
        // at, and given stays false.
        convert(rule, rule.fallback, value);
    }
    value.set = true;
    return value;
}

OptionValue map_value(const OptionRule &rule, std::string_view text, std::string &problem)
{
    problem.clear();
    OptionValue value;
    if (rule.kind == ValueKind::items) {
        Warnings warnings;
        // With an empty location each warning starts with ": ", which substr(2) strips; several
        // are joined with "; ".
        take_items(rule, {text}, "", value, warnings);
        for (const std::string &warning : warnings)
            problem += (problem.empty() ? "" : "; ") + warning.substr(2);
        return value;
    }
    const std::string why = convert(rule, text, value);
    if (!why.empty()) {
        problem = quoted(text) + " " + why + consequence(rule);
        // The returned value is the default, so given is false and set depends on whether a
        // fallback exists.
        return default_value(rule);
    }
    // Only a text with `cut` set can still be overlong here. With a limit of 20 and a two-byte
    // character in bytes 20 and 21, the cut keeps 19 bytes.
    if (rule.kind == ValueKind::text && rule.max_length && text.size() > rule.max_length) {
        value.text = cut_to_characters(text, rule.max_length);
        problem = "a text of " + std::to_string(text.size()) + " bytes is longer than " +
                  std::to_string(rule.max_length) + "; cut to its first " +
                  std::to_string(value.text.size()) + " bytes";
    }
    // A cut text still counts as given.
    value.given = value.set = true;
    return value;
}

std::string_view cut_to_characters(std::string_view text, std::size_t max_bytes)
{
    return text.substr(0, utf8_prefix_length(text, max_bytes));
}

MappedPackage map_package(uci_package *package, const PackageRule &rule)
{
    MappedPackage mapped;
    // A null package gives loaded false with an empty problem.
    if (!package)
        return mapped;
    mapped.loaded = true;
    uci_element *e = nullptr;
    uci_foreach_element(&package->sections, e)
    {
        uci_section *s = uci_to_section(e);
        const SectionRule *section_rule = find_section_rule(rule, s->type);
        if (!section_rule) {
            if (!is_other_type(rule, s->type))
                mapped.warnings.push_back("section " + quoted(e->name) + ": unknown section type " +
                                          quoted(s->type) + ", ignored");
            continue;
        }
        // The section is added before its options are mapped, so map_options overwrites the
        // defaults in place.
        mapped.sections.emplace_back(*section_rule, e->name);
        map_options(s, mapped.sections.back(), mapped.warnings);
    }
    return mapped;
}

std::vector<std::string> repeated_section_names(std::string_view file)
{
    std::vector<std::string> seen, repeated;
    while (!file.empty()) {
        const std::size_t end = file.find('\n');
        if (const std::optional<std::string> name = config_line_name(file.substr(0, end))) {
            // A name used three times is listed once, at its second use.
            const bool again = std::find(seen.begin(), seen.end(), *name) != seen.end();
            if (!again)
                seen.push_back(*name);
            else if (std::find(repeated.begin(), repeated.end(), *name) == repeated.end())
                repeated.push_back(*name);
        }
        // A last line without a newline is still examined before the loop ends.
        if (end == std::string_view::npos)
            break;
        file.remove_prefix(end + 1);
    }
    return repeated;
}

MappedPackage load_package(const char *dir, const char *name, const PackageRule &rule)
{
    const UciPackage package(dir, name);
    if (!package.get()) {
        MappedPackage mapped;
        mapped.problem = package.problem();
        return mapped;
    }
    MappedPackage mapped = map_package(package.get(), rule);
    // Repeated names are looked for only in a package that loaded.
    warn_repeated_sections(dir, name, mapped);
    return mapped;
}

void warn_repeated_sections(const char *dir, const char *name, MappedPackage &mapped)
{
    // A null dir reads /etc/config.
    const std::string path = std::string(dir ? dir : "/etc/config") + "/" + name;
    for (const std::string &repeated : repeated_section_names(read_file(path))) {
        const MappedSection *merged = nullptr;
        // The last mapped section with that name supplies the label; when none was mapped, its
        // type being unknown or passed over, the name alone is used.
        for (const MappedSection &section : mapped.sections)
            if (section.name() == repeated)
                merged = &section;
        const std::string label = merged ? merged->label() : "section " + quoted(repeated);
        mapped.warnings.push_back(label + ": several sections have this name and libuci merges " +
                                  "them into one, the later options replacing the earlier: " +
                                  "give each section a name of its own");
    }
}

void print_warnings(const Warnings &warnings)
{
    for (const std::string &warning : warnings)
        console_print(Stream::err, "[configuration warning] %s\n", warning.c_str());
}

} // namespace daemonkit
