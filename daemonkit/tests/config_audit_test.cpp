// The configuration audit: what libucimap would pass over in silence becomes
// one warning each, worded as the daemons print and return them; and a
// package file that is not text is told apart before libuci reads it.
#include "daemonkit/config_audit.h"
#include "daemonkit/uci_package.h"

#include "captured_output.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

using daemonkit::UciPackage;
using daemonkit::Warnings;
using testsupport::TempDir;
using testsupport::write_file;

// An option map as far as the audit reads it: name, kind and limits.
uci_optmap option(const char *name, int type, int base_or_maxlen = 0)
{
    // The map is zeroed, and the subtype bits of `type` pick which limit is set. For a list such
    // as UCIMAP_LIST | UCIMAP_STRING the mask leaves UCIMAP_STRING, so the list gets a length
    // limit.
    uci_optmap map{};
    map.name = name;
    map.type = static_cast<ucimap_type>(type);
    if ((type & UCIMAP_SUBTYPE) == UCIMAP_INT)
        map.data.i.base = base_or_maxlen;
    else
        map.data.s.maxlen = base_or_maxlen;
    return map;
}

// An option map heading a larger entry, as a map with its own stride has them.
struct WideOption {
    uci_optmap map;
    char extra[24];
};

// Two section types: `station` with the kinds of option the daemons map, and
// `peer`, whose option maps follow each other at a stride of their own.
class AuditedMap
{
  public:
    AuditedMap()
    {
        // Base 10 for "port" and 0 for "mask": the hexadecimal case expects "0x10" to be refused
        // for port and taken for mask.
        station_options_[0] = option("port", UCIMAP_INT, 10);
        station_options_[1] = option("mask", UCIMAP_INT, 0);
        // A limit of 8: "12345678" is taken, and "123456789" is refused in the text_over_its_limit
        // case.
        station_options_[2] = option("host", UCIMAP_STRING, 8);
        station_options_[3] = option("label", UCIMAP_STRING);
        station_options_[4] = option("recipients", UCIMAP_LIST | UCIMAP_STRING);
        station_.type = "station";
        station_.options = station_options_;
        station_.n_options = std::size(station_options_);

        peer_options_[0].map = option("name", UCIMAP_STRING);
        peer_options_[1].map = option("address", UCIMAP_STRING, 15);
        peer_.type = "peer";
        peer_.options = &peer_options_[0].map;
        peer_.n_options = std::size(peer_options_);
        // Without this the peer maps would be read at the stride of a bare uci_optmap.
        peer_.options_size = sizeof(WideOption);

        // map_ holds pointers to the sections, and the sections point into this object's own
        // arrays. A copy would point back into the original, so copying is deleted below.
        map_.sections = sections_;
        map_.n_sections = std::size(sections_);
    }
    AuditedMap(const AuditedMap &) = delete;
    AuditedMap &operator=(const AuditedMap &) = delete;

    const uci_map &map() const { return map_; }

  private:
    uci_optmap station_options_[5]{};
    uci_sectionmap station_{};
    WideOption peer_options_[2]{};
    uci_sectionmap peer_{};
    uci_sectionmap *sections_[2] = {&station_, &peer_};
    uci_map map_{};
};

// The package "audited" written to a private directory and loaded by libuci.
class LoadedPackage
{
  public:
    // dir_ is declared before file_, so it is built first. written() puts the file into it, and
    // UciPackage then loads from the directory path, which lives as long as dir_.
    explicit LoadedPackage(const std::string &text)
        : dir_("config-audit"), file_(written(dir_, text), "audited")
    {
    }
    uci_package *get() const { return file_.get(); }

  private:
    static const char *written(const TempDir &dir, const std::string &text)
    {
        write_file(dir.file("audited"), text);
        return dir.path().c_str();
    }

    TempDir dir_;
    UciPackage file_;
};

// A null-terminated list of section types the audit passes over. With it a "service" section gets
// no warning; with nullptr it does (see the test below).
const char *const kInitScript[] = {"service", nullptr};

struct AuditCase {
    const char *name;
    std::string package;
    Warnings warnings; // in file order
};

// Lets gtest print a failing case by its name instead of the struct's bytes.
void PrintTo(const AuditCase &c, std::ostream *out)
{
    *out << c.name;
}

class PackageAudit : public testing::TestWithParam<AuditCase>
{
};

TEST_P(PackageAudit, WarnsOncePerThingPassedOver)
{
    const AuditCase &c = GetParam();
    const AuditedMap mapped;
    const LoadedPackage package(c.package);
    ASSERT_NE(package.get(), nullptr) << "libuci refused the package";
    // Pre-seeded to show that the audit appends to what is there; the seed is erased before the
    // comparison.
    Warnings warnings{"earlier"};
    daemonkit::audit_package(mapped.map(), package.get(), kInitScript, warnings);
    warnings.erase(warnings.begin()); // what was there is kept, in front
    EXPECT_EQ(warnings, c.warnings);
}

const std::string kStation = "config station 's1'\n";

// Each case's name becomes its test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageAudit,
    testing::Values(
        AuditCase{.name = "everything_taken",
                  .package = kStation + "\toption port '2404'\n\toption mask '0x1f'\n"
                                        "\toption host '12345678'\n\toption label 'x'\n"
                                        "\tlist recipients '+1'\n\tlist recipients '+2'\n",
                  .warnings = {}},
        AuditCase{.name = "unknown_option",
                  .package = kStation + "\toption prot '2404'\n",
                  .warnings = {"section 's1' (station): unknown option 'prot', ignored"}},
        AuditCase{.name = "list_where_one_value_is_read",
                  .package = kStation + "\tlist port '1'\n\tlist port '2'\n",
                  .warnings = {"section 's1' (station): 'port' is given as a list; it takes a "
                               "single value (option), ignored"}},
        AuditCase{.name = "one_value_where_a_list_is_read",
                  .package = kStation + "\toption recipients '+1 +2'\n",
                  .warnings = {}},
        AuditCase{.name = "number_with_trailing_text",
                  .package = kStation + "\toption port '24x4'\n",
                  .warnings = {"section 's1' (station): value '24x4' of 'port' is not a whole "
                               "number, not taken"}},
        AuditCase{.name = "hexadecimal_only_where_the_base_allows_it",
                  .package = kStation + "\toption port '0x10'\n\toption mask '0x10'\n",
                  .warnings = {"section 's1' (station): value '0x10' of 'port' is not a whole "
                               "number, not taken"}},
        AuditCase{.name = "number_out_of_range",
                  .package = kStation + "\toption port '99999999999'\n"
                                        "\toption mask '-99999999999'\n",
                  .warnings = {"section 's1' (station): value '99999999999' of 'port' is out of "
                               "range, not taken",
                               "section 's1' (station): value '-99999999999' of 'mask' is out of "
                               "range, not taken"}},
        AuditCase{.name = "numbers_at_the_ends_of_the_range",
                  .package = kStation + "\toption port '2147483647'\n"
                                        "\toption mask '-2147483648'\n",
                  .warnings = {}},
        AuditCase{.name = "text_over_its_limit",
                  .package = kStation + "\toption host '123456789'\n",
                  .warnings = {"section 's1' (station): value '123456789' of 'host' is longer "
                               "than 8 characters, not taken"}},
        AuditCase{.name = "unknown_section_type_and_its_options",
                  .package = "config statoin 'x'\n\toption anything 'y'\n",
                  .warnings = {"section 'x' (statoin): unknown section type, ignored"}},
        AuditCase{.name = "anonymous_section_named_as_libuci_names_it",
                  .package = "config node\n",
                  .warnings = {"section 'cfg0146ab' (node): unknown section type, ignored"}},
        AuditCase{.name = "init_script_section",
                  .package = "config service 'alarmcast'\n\toption enabled '1'\n",
                  .warnings = {}},
        AuditCase{.name = "option_maps_at_their_own_stride",
                  .package = "config peer 'p'\n\toption address '192.168.100.100'\n"
                             "\toption name 'x'\n\toption adress 'y'\n",
                  .warnings = {"section 'p' (peer): unknown option 'adress', ignored"}},
        AuditCase{.name = "several_sections_in_file_order",
                  .package = "config peer 'p'\n\toption address '192.168.100.1000'\n\n" + kStation +
                             "\toption port 'x'\n\toption typeid '3'\n\n" + "config extra 'e'\n",
                  .warnings = {"section 'p' (peer): value '192.168.100.1000' of 'address' is "
                               "longer than 15 characters, not taken",
                               "section 's1' (station): value 'x' of 'port' is not a whole "
                               "number, not taken",
                               "section 's1' (station): unknown option 'typeid', ignored",
                               "section 'e' (extra): unknown section type, ignored"}}),
    [](const testing::TestParamInfo<AuditCase> &info) { return std::string(info.param.name); });

// Without an init-script list, "service" is just an unknown section type.
TEST(PackageAudit, InitScriptSectionIsOnlyPassedOverWhenNamed)
{
    const AuditedMap mapped;
    const LoadedPackage package("config service 'wirepost'\n");
    ASSERT_NE(package.get(), nullptr);
    Warnings warnings;
    daemonkit::audit_package(mapped.map(), package.get(), nullptr, warnings);
    EXPECT_EQ(warnings, Warnings{"section 'wirepost' (service): unknown section type, ignored"});
}

// A null package yields no warnings instead of failing.
TEST(PackageAudit, NoPackageNoWarnings)
{
    const AuditedMap mapped;
    Warnings warnings;
    daemonkit::audit_package(mapped.map(), nullptr, kInitScript, warnings);
    EXPECT_TRUE(warnings.empty());
}

// `exists` false writes no file. An empty `problem` means the file is accepted.
struct FileCase {
    const char *name;
    bool exists;
    std::string content;
    std::string problem;
};

void PrintTo(const FileCase &c, std::ostream *out)
{
    *out << c.name;
}

class PackageFile : public testing::TestWithParam<FileCase>
{
};

TEST_P(PackageFile, ZeroBytesAnywhereMakeItNoText)
{
    const FileCase &c = GetParam();
    const TempDir dir("config-audit");
    if (c.exists)
        write_file(dir.file("sms"), c.content);
    // A missing file, an empty file and any bytes other than zero (see the cases) give no problem;
    // only a zero byte makes the file no text.
    EXPECT_EQ(daemonkit::package_file_problem(dir.path().c_str(), "sms"), c.problem);
}

const std::string kNoText = "it contains zero bytes: not a text file";

// The zero bytes sit first, at offset 5000 and as byte 8192. zero_first builds its text with an
// explicit length because a literal that starts with \0 would otherwise give an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageFile,
    testing::Values(
        FileCase{.name = "text", .exists = true, .content = "config x 'y'\n", .problem = ""},
        FileCase{.name = "empty", .exists = true, .content = "", .problem = ""},
        FileCase{.name = "missing", .exists = false, .content = "", .problem = ""},
        FileCase{.name = "utf8_and_control_characters",
                 .exists = true,
                 .content = "config x 'y'\n\toption t '\xc3\xa9\x01\x7f'\n",
                 .problem = ""},
        FileCase{.name = "zero_first",
                 .exists = true,
                 .content = std::string("\0config x\n", 10),
                 .problem = kNoText},
        FileCase{.name = "zero_after_the_first_block",
                 .exists = true,
                 .content = std::string(5000, '#') + std::string(1, '\0') + "\n",
                 .problem = kNoText},
        FileCase{.name = "zero_as_the_last_byte",
                 .exists = true,
                 .content = std::string(8191, '\n') + std::string(1, '\0'),
                 .problem = kNoText}),
    [](const testing::TestParamInfo<FileCase> &info) { return std::string(info.param.name); });

// Each warning goes to standard error as one line behind "[configuration warning] ". An empty list
// prints nothing, and standard output stays empty.
TEST(PrintWarnings, OneMarkedLineEachOnStandardError)
{
    testsupport::CapturedStderr err;
    testsupport::CapturedStdout out;
    daemonkit::print_warnings(
        {"section 'q1' (iec_to_gsm): unknown option 'typeid', ignored", "second"});
    daemonkit::print_warnings({});
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(err.take(),
              "[configuration warning] section 'q1' (iec_to_gsm): unknown option 'typeid', "
              "ignored\n[configuration warning] second\n");
}

} // namespace
