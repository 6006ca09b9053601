// The configuration mapper: a package file in, the values in force and the
// warnings of the bad-value policy out, each mistake with its exact line.
#include "daemonkit/config_map.h"
#include "daemonkit/config_recipients.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using daemonkit::load_package;
using daemonkit::MappedPackage;
using daemonkit::OptionRule;
using daemonkit::ValueKind;
using daemonkit::Warnings;
using testsupport::TempDir;
using testsupport::write_file;

// Indexes the mapped values of a station section by rule position, so each enumerator must sit at
// the same place as its row in kStationOptions; count must stay last, and the static_assert below
// checks only the number of rows, not their order.
enum class Opt { name, port, ratio, enabled, mode, text, recipients, count };

// A mapped choice is its index into this array, which is why 'rtu' maps to 1 in the first test.
const char *const kModes[] = {"tcp", "rtu"};

// A check hook accepts a value by returning an empty string; any other text is the reason, which
// the mapper puts after the quoted value, as in "'no rth' holds a blank; not set".
std::string no_blanks(std::string_view text)
{
    return text.find(' ') == std::string_view::npos ? "" : "holds a blank";
}

// Rows without a fallback (name, ratio, text, recipients) are left unset when their value is
// refused, while port, enabled and mode fall back to theirs, as the mistake table shows; text has
// cut set, so a value that is too long is shortened instead of refused, and the note hooks add a
// warning without refusing the value.
const OptionRule kStationOptions[] = {
    {.name = "name", .kind = ValueKind::text, .max_length = 8, .check = no_blanks},
    {.name = "port", .kind = ValueKind::whole, .fallback = "2404", .range = {1, 65535}},
    {.name = "ratio", .kind = ValueKind::real, .range = {0, 0, true}},
    {.name = "enabled", .kind = ValueKind::flag, .fallback = "0"},
    {.name = "mode", .kind = ValueKind::choice, .fallback = "tcp", .choices = kModes},
    {.name = "text",
     .kind = ValueKind::text,
     .max_length = 10,
     .cut = true,
     .note = daemonkit::sms_text_note},
    {.name = "recipients",
     .kind = ValueKind::items,
     .max_length = 30,
     .check = daemonkit::recipient_problem,
     .note = daemonkit::national_number_note},
};
// Adding a rule without adding its enumerator before count stops the build here.
static_assert(std::size(kStationOptions) == static_cast<std::size_t>(Opt::count));

// Only 'station' sections are mapped; the types in kOtherTypes are accepted without mapping, so
// 'service' raises no unknown-type warning while 'statoin' does.
const daemonkit::SectionRule kSections[] = {{"station", kStationOptions}};
const char *const kOtherTypes[] = {"service"};
const daemonkit::PackageRule kPackage{kSections, kOtherTypes};

// Writes the text to a file named pkg in a fresh temporary directory and maps it, so no two cases
// share a file.
MappedPackage load(const std::string &text)
{
    TempDir dir("config-map");
    write_file(dir.file("pkg"), text);
    return load_package(dir.path().c_str(), "pkg", kPackage);
}

// The file has two stations and a service section, which must not appear among the mapped
// sections.
TEST(ConfigMap, ValuesAsWrittenAndDefaults)
{
    const MappedPackage m = load("config station 's1'\n"
                                 "\toption name 'north'\n\toption port '0x10'\n"
                                 "\toption ratio '-1.5e1'\n\toption enabled 'yes'\n"
                                 "\toption mode 'rtu'\n\toption text 'hello'\n"
                                 "\toption recipients '+4911,+4922'\n\n"
                                 "config station 's2'\n\n"
                                 "config service 'init'\n\toption enabled '1'\n");
    ASSERT_TRUE(m.loaded);
    // '0x10' is the only value refused: hexadecimal is no whole number here, while 'yes' is taken
    // as a flag and '-1.5e1' as a real.
    EXPECT_EQ(m.warnings, Warnings{"station 's1': option 'port': '0x10' is not a whole number; "
                                   "the default '2404' applies"});
    ASSERT_EQ(m.sections.size(), 2u);
    const daemonkit::MappedSection &s1 = m.sections[0], &s2 = m.sections[1];
    EXPECT_EQ(s1.name(), "s1");
    EXPECT_EQ(s1[Opt::name].text, "north");
    // The fallback 2404 is in force, not 16.
    EXPECT_EQ(s1[Opt::port].whole, 2404);
    EXPECT_DOUBLE_EQ(s1[Opt::ratio].real, -15);
    EXPECT_TRUE(s1[Opt::enabled].flag);
    EXPECT_EQ(s1[Opt::mode].choice, 1u);
    EXPECT_EQ(s1[Opt::recipients].items, (std::vector<std::string>{"+4911", "+4922"}));
    // An items option keeps its list as comma-joined text beside the split items.
    EXPECT_EQ(s1[Opt::recipients].text, "+4911,+4922");

    EXPECT_FALSE(s2[Opt::name].set);
    // set without given means the value in force is the rule's fallback; options without a
    // fallback, such as name, stay unset.
    EXPECT_TRUE(s2[Opt::port].set);
    EXPECT_FALSE(s2[Opt::port].given);
    EXPECT_EQ(s2[Opt::port].whole, 2404);
    EXPECT_FALSE(s2[Opt::enabled].flag);
    EXPECT_EQ(s2[Opt::mode].text, "tcp");
    EXPECT_FALSE(s2[Opt::recipients].set);
    EXPECT_EQ(m.of_type("station").size(), 2u);
    // last_of_type gives a pointer into m.sections, here to the second station.
    EXPECT_EQ(m.last_of_type("station"), &s2);
}

// One mistake per row: the one warning it gives and the value then in force.
TEST(ConfigMap, EachMistakeGivesOneWarningAndTheDefault)
{
    // Each case gives the lines under a station 'a' header; in the list case each recipient is 13
    // bytes, so two joined by a comma take 27 bytes and a third would take 41, past the limit of
    // 30.
    const struct {
        const char *name;
        const char *options; // lines of section 'a'
        // The option read afterwards; for the unknown option this is port, which shows that an
        // unknown name leaves the other options at their defaults.
        Opt option;
        const char *in_force; // text of the option afterwards; null: unset
        const char *warning;
    } cases[] = {
        {"bad number", "\toption port '24o4'\n", Opt::port, "2404",
         "station 'a': option 'port': '24o4' is not a whole number; the default '2404' applies"},
        {"out of range", "\toption port '70000'\n", Opt::port, "2404",
         "station 'a': option 'port': '70000' is too large (at most 65535); the default '2404' "
         "applies"},
        {"zero", "\toption port '0'\n", Opt::port, "2404",
         "station 'a': option 'port': '0' is zero; the default '2404' applies"},
        {"bad real", "\toption ratio '1,5'\n", Opt::ratio, nullptr,
         "station 'a': option 'ratio': '1,5' is not a number; not set"},
        {"bad flag", "\toption enabled 'ja'\n", Opt::enabled, "0",
         "station 'a': option 'enabled': 'ja' is not an on/off value (1 or 0); the default '0' "
         "applies"},
        {"bad choice", "\toption mode 'udp'\n", Opt::mode, "tcp",
         "station 'a': option 'mode': 'udp' is not one of: tcp, rtu; the default 'tcp' applies"},
        {"check refuses", "\toption name 'no rth'\n", Opt::name, nullptr,
         "station 'a': option 'name': 'no rth' holds a blank; not set"},
        {"too long a name", "\toption name 'northwest'\n", Opt::name, nullptr,
         "station 'a': option 'name': 'northwest' is longer than 8 bytes; not set"},
        {"too long a text is cut", "\toption text 'abcdefghijkl'\n", Opt::text, "abcdefghij",
         "station 'a': option 'text': a text of 12 bytes is longer than 10; cut to its first 10 "
         "bytes"},
        // "é" takes two bytes: the cut does not split it.
        {"cut at a character", "\toption text 'abcdefghi\xC3\xA9'\n", Opt::text, "abcdefghi",
         "station 'a': option 'text': a text of 11 bytes is longer than 10; cut to its first 9 "
         "bytes"},
        {"text the SMS daemon changes", "\toption text '80\xC2\xB0'\n", Opt::text, "80\xC2\xB0",
         "station 'a': option 'text': the SMS daemon cannot send '\xC2\xB0' in the GSM alphabet: "
         "it drops them or writes a look-alike"},
        {"national number", "\toption recipients '0176123'\n", Opt::recipients, "0176123",
         "station 'a': option 'recipients': '0176123' has no '+': the SMS daemon sends it as the "
         "international number '+0176123' unless its national_prefixes or "
         "international_prefixes setting says otherwise; write it as '+<country code>176123'"},
        {"list where one value", "\tlist port '1'\n\tlist port '2'\n", Opt::port, "2404",
         "station 'a': option 'port' is a list but takes one value; the default '2404' applies"},
        {"unknown option", "\toption colour 'red'\n", Opt::port, "2404",
         "station 'a': unknown option 'colour', ignored"},
        {"bad recipient", "\toption recipients '+4911,+49 (176) 1234-567;+4922'\n", Opt::recipients,
         "+4911",
         "station 'a': option 'recipients': '+49 (176) 1234-567;+4922' is not a telephone "
         "number: write '+', the country code and the number, in digits only (no blanks, "
         "brackets, dashes or letters); left out of the list"},
        {"too long a list",
         "\tlist recipients '+491111111111'\n\tlist recipients "
         "'+492222222222'\n\tlist recipients '+493333333333'\n",
         Opt::recipients, "+491111111111,+492222222222",
         "station 'a': option 'recipients': the list is longer than 30 bytes; '+493333333333' "
         "left out"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Prepending the header places every case's lines in station 'a'.
        const MappedPackage m = load(std::string("config station 'a'\n") + c.options);
        EXPECT_EQ(m.warnings, Warnings{c.warning});
        ASSERT_EQ(m.sections.size(), 1u);
        const daemonkit::OptionValue &value = m.sections[0][c.option];
        // set must be false exactly when in_force is null, and text is compared only when a value
        // is in force.
        EXPECT_EQ(value.set, c.in_force != nullptr);
        if (c.in_force) {
            EXPECT_EQ(value.text, c.in_force);
        }
    }
}

// An empty item between two commas is dropped without a warning, and a list entry holding commas
// is split like the option form.
TEST(ConfigMap, ListAndCommaFormGiveTheSameItems)
{
    const MappedPackage m = load("config station 'comma'\n\toption recipients '+4911,,+4922'\n\n"
                                 "config station 'list'\n\tlist recipients '+4911'\n"
                                 "\tlist recipients '+4922'\n\n"
                                 "config station 'both'\n\tlist recipients '+4911,+4922'\n");
    // Google Test evaluates the streamed message only when the expectation fails, so front() is
    // only reached with at least one warning present.
    EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
    for (const daemonkit::MappedSection &section : m.sections) {
        SCOPED_TRACE(section.name());
        EXPECT_EQ(section[Opt::recipients].items, (std::vector<std::string>{"+4911", "+4922"}));
        EXPECT_EQ(section[Opt::recipients].text, "+4911,+4922");
    }
}

// 'q1' in single and in double quotes counts as one name; two anonymous stations raise no repeat
// warning; the unknown-type warning comes first although the repeated name is written earlier in
// the file.
TEST(ConfigMap, SectionsOfOneNameAndOfUnknownTypesAreWarnedAbout)
{
    const MappedPackage m = load("config station 'q1'\n\toption port '1'\n\n"
                                 "config station \"q1\"\n\toption mode 'rtu'\n\n"
                                 "config statoin 'q2'\n\n"
                                 "config station\n\n"
                                 "config station\n\n"
                                 "config service 'q3'\n");
    EXPECT_EQ(m.warnings,
              (Warnings{"section 'q2': unknown section type 'statoin', ignored",
                        "station 'q1': several sections have this name and libuci merges them "
                        "into one, the later options replacing the earlier: give each section a "
                        "name of its own"}));
    EXPECT_EQ(m.sections.size(), 3u); // q1 merged, and the two anonymous ones
}

// Works on the raw file text: bare, single- and double-quoted names match, names repeat across
// section types, anonymous sections and commented-out lines do not count, a 'config' inside an
// option value is not a section, and names come in the order of their first repeat, so z before y.
TEST(ConfigMap, RepeatedSectionNamesInTheFileText)
{
    const struct {
        const char *file;
        std::vector<std::string> repeated;
    } cases[] = {
        {"config a 'x'\nconfig b 'y'\n", {}},
        {"config a 'x'\n  config b x  # again\nconfig a \"x\"\n", {"x"}},
        {"config a\nconfig a\n", {}},
        {"config a 'y'\n\toption config 'a y'\nconfig a 'z'\nconfig a 'z'\nconfig a 'y'\n",
         {"z", "y"}},
        {"#config a 'x'\nconfig a 'x'\n", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(daemonkit::repeated_section_names(c.file), c.repeated) << c.file;
}

// The directory holds no pkg file, so loading fails and the reason lands in problem.
TEST(ConfigMap, PackageThatCannotBeLoaded)
{
    TempDir dir("config-map");
    const MappedPackage m = load_package(dir.path().c_str(), "pkg", kPackage);
    EXPECT_FALSE(m.loaded);
    EXPECT_FALSE(m.problem.empty());
    EXPECT_TRUE(m.sections.empty());
}

// Each fallback must pass map_value for its own rule with an empty problem; otherwise a refused
// value would put in force a default that the rule itself refuses.
TEST(ConfigMap, DefaultsOfTheTablesAreValuesOfTheirOptions)
{
    for (const OptionRule &rule : kStationOptions) {
        if (!rule.fallback)
            continue;
        std::string problem;
        // map_value reports through the problem out parameter, not through its return value.
        daemonkit::map_value(rule, rule.fallback, problem);
        EXPECT_EQ(problem, "") << rule.name;
    }
}

} // namespace
