// The configuration mapper every daemon reads its UCI package through.
//
// A daemon describes each section type it reads in a table of options (name,
// kind of value, range, default, one value or several). One pass over the
// loaded package turns every section of a known type into a MappedSection:
// one value per option of the table, each either taken from the package or
// the option's default, and the warnings of the bad-value policy:
//
//  - a bad value of one option (not a number, out of range, not one of the
//    names, a list where the option takes one value) gives the option's
//    default and a warning that says so; the section stays;
//  - an unknown option, or a section of an unknown type, is warned about and
//    ignored;
//  - a text longer than its limit is cut at a character boundary (UTF-8), with
//    a warning;
//  - an option that takes several values accepts both `list` lines and the
//    comma form, and each item is checked on its own: a bad item is left out
//    of that option with a warning that names it;
//  - two sections of the same name (libuci merges them into one) are warned
//    about;
//  - a section is left out only where it cannot work at all; the daemon
//    decides that after the pass (leave_out), and the warning says "left out".
//
// The daemons then read the values by option index (an enum per section
// type, sized by its COUNT) into their own records, and their `config` ubus
// reply is written from the same tables (config_reply.h).
#pragma once

#include "number_syntax.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct uci_package;

namespace daemonkit
{

using Warnings = std::vector<std::string>;

enum class ValueKind {
    text,   // a text, at most max_length bytes
    whole,  // a whole number in `range`
    real,   // a number with fraction and exponent ("0x" only with range.hex)
    flag,   // on/off
    choice, // one of `choices`
    items,  // several values: `list` lines or "a,b"; each item checked by `check`
    count
};

// Why `item` cannot be used (a warning's end: "is not a telephone number"), or
// empty when it can. For the texts of an option and the items of a list.
using ItemCheck = std::string (*)(std::string_view item);

// One option of a section type.
struct OptionRule {
    const char *name;
    ValueKind kind;
    // The default as the package would write it ("502", "tcp", "1"); null
    // when the option has none (it is then unset unless the package sets it).
    const char *fallback = nullptr;
    NumberSpec range{0, 0, false}; // whole; real takes range.hex only
    // text: longest text; items: longest list written with commas. In bytes
    // of UTF-8; 0: no limit.
    std::size_t max_length = 0;
    // text: a longer text is cut at a character boundary, with a warning
    // (texts of messages). Otherwise a longer text is a bad value (names,
    // paths, addresses: a cut one would name something else).
    bool cut = false;
    std::span<const char *const> choices{}; // choice: the names
    ItemCheck check = nullptr;              // text or items: a check per value
    // text or items: a warning about a value that is taken all the same (a
    // national number, a character the SMS daemon cannot send); the note
    // names the value or says what to do.
    ItemCheck note = nullptr;
    // Never listed or returned (a password): the reply says only whether it
    // is set ("<name>_set").
    bool secret = false;
};

// A whole-number option from min to max ("0x" as well with `hex`), and its
// default as written.
constexpr OptionRule number_option(const char *name, const char *fallback, long long min,
                                   long long max, bool hex = false)
{
    return {.name = name, .kind = ValueKind::whole, .fallback = fallback, .range = {min, max, hex}};
}

// One section type and its options, indexed by the daemon's enum.
struct SectionRule {
    const char *type;
    std::span<const OptionRule> options;
};

// The sections a daemon reads, and the types other readers of the package
// use (the init script's "service"), which are passed over in silence.
struct PackageRule {
    std::span<const SectionRule> sections;
    std::span<const char *const> other_types;
};

// One option's value in force.
struct OptionValue {
    bool given = false; // taken from the package; false: the default (or unset)
    bool set = false;   // given or defaulted; false: no value at all
    std::string text;   // text and choice; numbers and flags as written;
                        // items joined with ","
    long long whole = 0;
    double real = 0;
    bool flag = false;
    std::size_t choice = 0;         // index into the option's choices
    std::vector<std::string> items; // items
};

class MappedSection
{
  public:
    MappedSection(const SectionRule &rule, std::string name);

    const SectionRule &rule() const { return *rule_; }
    const char *type() const { return rule_->type; }
    const std::string &name() const { return name_; }
    // "<type> '<name>'", how the warnings name the section.
    const std::string &label() const { return label_; }

    // The value of option `index` of the section rule (its table position).
    template <class Index> const OptionValue &operator[](Index index) const
    {
        return values_[static_cast<std::size_t>(index)];
    }
    template <class Index> OptionValue &operator[](Index index)
    {
        return values_[static_cast<std::size_t>(index)];
    }
    std::size_t size() const { return values_.size(); }

    // The text of option `index`, or `otherwise` when it is unset.
    template <class Index> std::string text_or(Index index, const std::string &otherwise) const
    {
        const OptionValue &value = (*this)[index];
        return value.set ? value.text : otherwise;
    }

  private:
    const SectionRule *rule_;
    std::string name_;
    std::string label_;
    std::vector<OptionValue> values_;
};

// A package as mapped: the sections of known types in file order, and the
// warnings of the pass in the order found.
struct MappedPackage {
    bool loaded = false;
    std::string problem; // why the package could not be loaded; empty when it was
    std::vector<MappedSection> sections;
    Warnings warnings;

    // The sections of one type, in file order.
    std::vector<const MappedSection *> of_type(std::string_view type) const;
    std::vector<MappedSection *> of_type(std::string_view type);
    // The last section of `type`, or null.
    const MappedSection *last_of_type(std::string_view type) const;

    // Adds "<label>: <why>; left out": the daemon drops a section that
    // cannot work at all.
    void leave_out(const MappedSection &section, const std::string &why);
    // Adds "<label>: <what>", a warning about a section as a whole.
    void warn(const MappedSection &section, const std::string &what);
};

// Maps a loaded package (null: nothing). Texts are copied: the package may go
// when this returns.
MappedPackage map_package(uci_package *package, const PackageRule &rule);

// Loads the package `name` from `dir` (libuci's default directory when null),
// maps it, and warns about section names the file gives to more than one
// section. A package that cannot be loaded gives `loaded` false and its
// `problem`.
MappedPackage load_package(const char *dir, const char *name, const PackageRule &rule);

// Adds a warning per section name that the file of package `name` in `dir`
// (libuci's default directory when null) gives to more than one section:
// libuci merges them into one. For a daemon that loads its package itself.
void warn_repeated_sections(const char *dir, const char *name, MappedPackage &mapped);

// The names that more than one `config` line of the package text `file` gives
// a section, each once, in the order of their second use.
std::vector<std::string> repeated_section_names(std::string_view file);

// Maps option `text` for `rule` alone: the value in force and, when it is
// not taken as written, the end of the warning ("'600s' is not a whole
// number; the default '600' applies"). For the daemons' own checks of one
// value, worded as the pass words them.
OptionValue map_value(const OptionRule &rule, std::string_view text, std::string &problem);

// The default value of `rule` (unset when it has none).
OptionValue default_value(const OptionRule &rule);

// The items of a value written in the comma form ("a,,b" gives a and b),
// appended to `items`: the one splitter of lists written with commas.
void split_items(std::string_view text, std::vector<std::string> &items);

// The longest prefix of `text` of at most `max_bytes` that ends on a whole
// UTF-8 character.
std::string_view cut_to_characters(std::string_view text, std::size_t max_bytes);

// Prints the warnings on standard error after a start-up listing, clearly
// apart from it (procd logs standard error at a higher level):
//
//     [configuration warning] iec_to_gsm 'q1': unknown option 'typeid', ignored
//
// Nothing when there are none.
void print_warnings(const Warnings &warnings);

} // namespace daemonkit
