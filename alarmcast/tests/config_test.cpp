// Loading the package "alarmcast" through libuci and libucimap, and the
// start-up listing.
#include "captured_output.h"
#include "config/config.h"
#include "config/records.h"
#include "iec/rule_match.h"
#include "rules_fixture.h"
#include "spool/alert_queue.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

// Two rules. isolator_q2 writes its ioa in hex ('0x65'), which the listing shows as 101. Neither
// rule sets station or common_address, so the listing has no lines for them.
const char kExample[] = R"(config alarmcast 'spool'
	option outgoing_path '/var/spool/sms/outgoing/send_sms'

config iec_to_gsm 'breaker_q1'
	option ioa '100'
	option type_id 'M_SP_NA_1'
	option notification_recipient '0123456789,0987654321'
	option text_0 'Breaker Q1 open'
	option text_1 'Breaker Q1 closed'

config iec_to_gsm 'isolator_q2'
	option ioa '0x65'
	option type_id 'M_DP_NA_1'
	option notification_recipient '0123456789'
	option text_0 'Isolator Q2 intermediate'
	option text_1 'Isolator Q2 open'
	option text_2 'Isolator Q2 closed'
	option text_3 'Isolator Q2 faulty'
)";

// The expected print() output for kExample. Each section opens with an empty line, and only ioa,
// type_id and recipients are listed, not the texts.
const char kExampleListing[] = R"(
Outgoing path is /var/spool/sms/outgoing/send_sms

ioa 100
type_id M_SP_NA_1
notification recipient 0123456789,0987654321

ioa 101
type_id M_DP_NA_1
notification recipient 0123456789
)";

// Walks the config's intrusive rule list through the `list` member, in file order. The pointers
// point into that config's own records, so they are usable only while that config is alive.
std::vector<const IecRule *> rules_of(const AlarmcastConfig &config)
{
    std::vector<const IecRule *> result;
    const IecRule *rule;
    list_for_each_entry(rule, &config.iec_rules(), list)
    {
        result.push_back(rule);
    }
    return result;
}

// Each test writes a package file named "alarmcast" into its own temporary directory and builds an
// AlarmcastConfig on that directory. The helpers return what was printed, the audit warnings, and
// the loaded records.
class ConfigTest : public testing::Test
{
  protected:
    // Loads `package` as the package "alarmcast" in place of what was
    // loaded; returns what was printed.
    std::string load(const std::string &package)
    {
        write_file(dir_.file("alarmcast"), package);
        return load_dir();
    }

    // Loads whatever the directory holds; returns what was printed.
    std::string load_dir()
    {
        // The old configuration is ended before capture starts, so anything it prints on the way
        // out is not part of the returned text.
        config_.reset();
        testsupport::CapturedStdout captured;
        // The constructor reports load trouble on stdout (e.g. "Error getting configuration
        // file"), so an empty return means the package loaded without complaint.
        config_.emplace(dir_.path().c_str());
        return captured.take();
    }

    const AlarmcastConfig &config() const { return *config_; }

    std::string listing() const
    {
        testsupport::CapturedStdout captured;
        config_->print();
        return captured.take();
    }

    daemonkit::Warnings warnings() const
    {
        daemonkit::Warnings result;
        // audit appends every configuration warning to `result`; an empty Warnings means the
        // package gave none.
        config_->audit(result);
        return result;
    }

    std::vector<const IecRule *> rules() const { return rules_of(*config_); }

    std::vector<const SmsTarget *> targets() const
    {
        std::vector<const SmsTarget *> result;
        const SmsTarget *target;
        list_for_each_entry(target, &config_->sms_targets(), list)
        {
            result.push_back(target);
        }
        return result;
    }

    TempDir dir_;
    // Optional so that each load can build a fresh config after the file is written. The helpers
    // dereference it, so they must only run after a load.
    std::optional<AlarmcastConfig> config_;
};

// The example loads silently and lists as kExampleListing. Rules keep file order, unset texts are
// null, and the IEC spool prefix is the section's outgoing_path rather than the default.
TEST_F(ConfigTest, ExamplePackageIsLoadedAndListed)
{
    EXPECT_EQ(load(kExample), "");
    EXPECT_EQ(listing(), kExampleListing);
    const auto loaded = rules();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_STREQ(loaded[0]->name, "breaker_q1");
    EXPECT_STREQ(loaded[0]->text_1, "Breaker Q1 closed");
    EXPECT_EQ(loaded[0]->text_2, nullptr);
    EXPECT_STREQ(loaded[1]->text_3, "Isolator Q2 faulty");
    EXPECT_STREQ(iec_spool_prefix(config().sms_targets(), "/default"),
                 "/var/spool/sms/outgoing/send_sms");
}

// `address` is compared only when `active` is true; an empty `warning` means the audit must report
// nothing.
struct IoaCase {
    const char *option; // the option line, or "" for none
    int address;
    bool active;
    const char *warning; // the rule's warning, or "" for none
};

class IoaTest : public ConfigTest, public testing::WithParamInterface<IoaCase>
{
};

// A rule whose ioa does not convert is left out of matching instead of
// watching address 0, where a real point may live.
TEST_P(IoaTest, AddressIsConvertedOrTheRuleIsNotActive)
{
    const IoaCase &c = GetParam();
    // The option line goes between the section line and the other options. With no ioa line at all
    // the rule reads address 0 and stays active, as the table's fourth case requires.
    load(std::string("config iec_to_gsm 'r'\n") + c.option +
         "\toption type_id 'M_SP_NA_1'\n\toption notification_recipient '+1'\n");
    const auto loaded = rules();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->active != 0, c.active);
    if (c.active) {
        EXPECT_EQ(loaded[0]->address, c.address);
    }
    EXPECT_EQ(warnings(), *c.warning ? daemonkit::Warnings{c.warning} : daemonkit::Warnings{});

    // Offers a single-point value at the case's address. An active rule queues exactly one alert,
    // while an inactive one queues none, even at the address its ioa seems to name. The spool path
    // is never written here, so a missing one does no harm.
    TestQueue queue;
    const RuleMatcher matcher(config().iec_rules(), "/nonexistent/sms", queue.sink());
    testsupport::CapturedStdout captured;
    const std::size_t queued = matcher.serve_point(plain_point("M_SP_NA_1", c.address, 1));
    captured.take();
    EXPECT_EQ(queued, c.active ? 1u : 0u);
}

// Traced values: '0x10' is hex 16. '010' is read as octal 8 and warned about. '08' is not octal,
// so it is read as decimal 8, also with a warning. 16777215 is the largest accepted address, and
// 16777216 makes the rule inactive.
INSTANTIATE_TEST_SUITE_P(
    Values, IoaTest,
    testing::Values(
        IoaCase{"\toption ioa '100'\n", 100, true, ""},
        IoaCase{"\toption ioa '0x10'\n", 16, true, ""},
        IoaCase{"\toption ioa '16777215'\n", 16777215, true, ""}, IoaCase{"", 0, true, ""},
        IoaCase{"\toption ioa '010'\n", 8, true,
                "rule 'r': ioa '010' has a leading zero: read as octal, address 8; write it "
                "without the leading zero"},
        IoaCase{"\toption ioa '08'\n", 8, true,
                "rule 'r': ioa '08' has a leading zero: read as decimal, address 8; write it "
                "without the leading zero"},
        IoaCase{"\toption ioa '2O1'\n", 0, false,
                "rule 'r' is not active: ioa '2O1' is not a whole number"},
        IoaCase{"\toption ioa '12abc'\n", 0, false,
                "rule 'r' is not active: ioa '12abc' is not a whole number"},
        IoaCase{"\toption ioa '-5'\n", -5, false, "rule 'r' is not active: ioa '-5' is negative"},
        IoaCase{"\toption ioa '16777216'\n", 0, false,
                "rule 'r' is not active: ioa '16777216' is too large (at most 16777215)"}));

struct ScopeOptionCase {
    const char *name;
    const char *options; // option lines
    bool active;
    const char *listed;  // what the listing adds after the recipient line
    const char *warning; // "" for none
};

class ScopeOptionTest : public ConfigTest, public testing::WithParamInterface<ScopeOptionCase>
{
};

// `station` and `common_address` limit a rule; one that cannot name a
// station's points makes the rule not active rather than watch every station.
TEST_P(ScopeOptionTest, StationAndCommonAddressAreReadListedAndChecked)
{
    const ScopeOptionCase &c = GetParam();
    // Every case shares ioa, type_id and recipient, so the listing always opens with those three
    // lines and `c.listed` is only what follows them.
    load(std::string("config iec_to_gsm 'r'\n\toption ioa '100'\n\toption type_id 'M_SP_NA_1'\n"
                     "\toption notification_recipient '+1'\n") +
         c.options);
    ASSERT_EQ(rules().size(), 1u);
    EXPECT_EQ(rules()[0]->active != 0, c.active);
    EXPECT_EQ(listing(),
              std::string("\nioa 100\ntype_id M_SP_NA_1\nnotification recipient +1\n") + c.listed);
    EXPECT_EQ(warnings(), *c.warning ? daemonkit::Warnings{c.warning} : daemonkit::Warnings{});
}

// An empty station counts as unset. A 64-character station makes the rule inactive and is listed
// cut to its first 63 characters. A common_address of 0 or text is listed as written but makes the
// rule inactive. The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Values, ScopeOptionTest,
    testing::Values(
        ScopeOptionCase{"unset", "", true, "", ""},
        ScopeOptionCase{"station", "\toption station 'rtu1'\n", true, "station rtu1\n", ""},
        ScopeOptionCase{"both", "\toption station 'rtu1'\n\toption common_address '7'\n", true,
                        "station rtu1\ncommon address 7\n", ""},
        ScopeOptionCase{"common_address_alone", "\toption common_address '65535'\n", true,
                        "common address 65535\n", ""},
        // UCI's empty value is no value: any station, as unset.
        ScopeOptionCase{"empty_station", "\toption station ''\n", true, "", ""},
        ScopeOptionCase{"long_station",
                        "\toption station '0123456789012345678901234567890123456789012345678901"
                        "234567890123'\n",
                        false,
                        "station 012345678901234567890123456789012345678901234567890123456789012\n",
                        "rule 'r' is not active: station "
                        "'0123456789012345678901234567890123456789012345678901234567890123' is not "
                        "a station name (1 to 63 characters)"},
        ScopeOptionCase{"common_address_zero", "\toption common_address '0'\n", false,
                        "common address 0\n", "rule 'r' is not active: common_address '0' is zero"},
        ScopeOptionCase{"common_address_text", "\toption common_address 'rtu1'\n", false,
                        "common address rtu1\n",
                        "rule 'r' is not active: common_address 'rtu1' is not a whole number"}),
    [](const auto &info) { return std::string(info.param.name); });

// The subscriber's endpoint: the last usable `iec_endpoint`, listed when
// set; one that ZeroMQ cannot subscribe through is a warning and does not
// count.
TEST_F(ConfigTest, IecEndpointComesFromTheLastSectionThatSetsAUsableOne)
{
    struct Case {
        const char *options;
        const char *endpoint;
        const char *warning;
    };
    const Case cases[] = {
        {"", "tcp://fallback:1", ""},
        {"\toption iec_endpoint 'ipc:///var/run/iec.pub'\n", "ipc:///var/run/iec.pub", ""},
        {"\toption iec_endpoint 'tcp://127.0.0.1:5570'\n", "tcp://127.0.0.1:5570", ""},
        {"\toption iec_endpoint '127.0.0.1:5570'\n", "tcp://fallback:1",
         "section 'b': iec_endpoint '127.0.0.1:5570' is not a tcp:// or ipc:// endpoint, ignored"},
        {"\toption iec_endpoint 'ipc://'\n", "tcp://fallback:1",
         "section 'b': iec_endpoint 'ipc://' is not a tcp:// or ipc:// endpoint, ignored"},
    };
    for (const Case &c : cases) {
        load(std::string("config alarmcast 'a'\n\toption iec_endpoint 'tcp://first:1'\n"
                         "config alarmcast 'b'\n") +
             c.options);
        // In this table the fallback string marks "b set nothing usable". Then a's earlier
        // endpoint wins and is listed; the real fallback is only returned when no section sets
        // one.
        const bool first_counts = std::string(c.endpoint) == "tcp://fallback:1";
        EXPECT_STREQ(configured_iec_endpoint(config().sms_targets(), "tcp://fallback:1"),
                     first_counts ? "tcp://first:1" : c.endpoint)
            << c.options;
        EXPECT_EQ(warnings(), *c.warning ? daemonkit::Warnings{c.warning} : daemonkit::Warnings{})
            << c.options;
        EXPECT_NE(listing().find(std::string("\nIEC publisher endpoint is ") +
                                 (first_counts ? "tcp://first:1" : c.endpoint) + "\n"),
                  std::string::npos);
    }
    // No section sets iec_endpoint, so the fallback is returned and the listing has no endpoint
    // line at all.
    load("config alarmcast 'a'\n\toption outgoing_path '/x'\n");
    EXPECT_STREQ(configured_iec_endpoint(config().sms_targets(), "tcp://fallback:1"),
                 "tcp://fallback:1");
    EXPECT_EQ(listing().find("IEC publisher endpoint"), std::string::npos);
}

struct TypeIdCase {
    // Null leaves out the option line, while "" writes an empty option. Both give the same "no
    // type_id" warning, as the table shows.
    const char *type_id; // null: no option
    bool active;
    const char *warning;
};

class TypeIdTest : public ConfigTest, public testing::WithParamInterface<TypeIdCase>
{
};

TEST_P(TypeIdTest, UnknownTypeIdentifiersMakeTheRuleInactive)
{
    const TypeIdCase &c = GetParam();
    load(std::string("config iec_to_gsm 'q1'\n\toption ioa '100'\n") +
         (c.type_id ? std::string("\toption type_id '") + c.type_id + "'\n" : "") +
         "\toption notification_recipient '+1'\n");
    ASSERT_EQ(rules().size(), 1u);
    EXPECT_EQ(rules()[0]->active != 0, c.active);
    EXPECT_EQ(warnings(), *c.warning ? daemonkit::Warnings{c.warning} : daemonkit::Warnings{});
}

// Identifiers must match exactly and in case: a missing underscore or lower case makes the rule
// inactive. Control-direction ids such as C_SC_NA_1 are accepted like monitor ids.
INSTANTIATE_TEST_SUITE_P(
    Values, TypeIdTest,
    testing::Values(
        TypeIdCase{"M_SP_NA_1", true, ""}, TypeIdCase{"M_DP_TB_1", true, ""},
        TypeIdCase{"M_ME_NC_1", true, ""}, TypeIdCase{"C_SC_NA_1", true, ""},
        TypeIdCase{"M_DP_TB1", false,
                   "rule 'q1' is not active: type_id 'M_DP_TB1' is not an IEC 60870-5-101/104 "
                   "type identifier: the rule can never match"},
        TypeIdCase{"m_sp_na_1", false,
                   "rule 'q1' is not active: type_id 'm_sp_na_1' is not an IEC 60870-5-101/104 "
                   "type identifier: the rule can never match"},
        TypeIdCase{"", false, "rule 'q1' is not active: it has no type_id and can never match"},
        TypeIdCase{nullptr, false,
                   "rule 'q1' is not active: it has no type_id and can never match"}));

TEST_F(ConfigTest, QueueLimitAndLogMessagesAreCheckedNumbersAndFlags)
{
    // queue_limit accepts whole numbers from 1 to 100000, and log_messages accepts on/off forms
    // such as '0' and 'off'. Each bad value falls back to its default with one warning. When both
    // are bad, the queue_limit warning comes first.
    const struct {
        const char *options;
        std::size_t queue_limit;
        bool log_messages;
        daemonkit::Warnings warnings;
    } cases[] = {
        {"", kDefaultQueueLimit, true, {}},
        {"\toption queue_limit '50'\n\toption log_messages '0'\n", 50, false, {}},
        {"\toption queue_limit '100000'\n\toption log_messages 'off'\n", 100000, false, {}},
        {"\toption queue_limit '0'\n",
         kDefaultQueueLimit,
         true,
         {"alarmcast 'spool': option 'queue_limit': '0' is zero; the default '2000' applies"}},
        {"\toption queue_limit '-5'\n\toption log_messages 'quiet'\n",
         kDefaultQueueLimit,
         true,
         {"alarmcast 'spool': option 'queue_limit': '-5' is negative; the default '2000' applies",
          "alarmcast 'spool': option 'log_messages': 'quiet' is not an on/off value (1 or 0); "
          "the default '1' applies"}},
        {"\toption queue_limit '100001'\n",
         kDefaultQueueLimit,
         true,
         {"alarmcast 'spool': option 'queue_limit': '100001' is too large (at most 100000); the "
          "default '2000' applies"}},
    };
    for (const auto &c : cases) {
        // Tags any failure below with the option lines of the case, since all cases share one
        // test.
        SCOPED_TRACE(c.options);
        load(std::string("config alarmcast 'spool'\n") + c.options);
        EXPECT_EQ(configured_queue_limit(config().sms_targets()), c.queue_limit);
        EXPECT_EQ(configured_log_messages(config().sms_targets()), c.log_messages);
        EXPECT_EQ(warnings(), c.warnings);
    }
}

// Mistakes in the flood protection options are configuration warnings like
// the others, so that the config method lists them.
TEST_F(ConfigTest, FloodProtectionMistakesAreConfigurationWarnings)
{
    // Every flood option is wrong, and each warning names what it switches off. The listing then
    // shows no protection at all, only the empty outgoing path of the section.
    load("config alarmcast 'spool'\n\toption sms_limit '0'\n\toption sms_limit_window '600s'\n"
         "\toption digest_parts '9'\n\toption chatter_holdoff '-5'\n"
         "\toption silence_recipient '+1'\n");
    EXPECT_EQ(warnings(), (daemonkit::Warnings{
                              "sms_limit '0' is zero: rate limit off",
                              "sms_limit_window '600s' is not a whole number: rate limit off",
                              "digest_parts '9' is too large (at most 7): rate limit off",
                              "chatter_holdoff '-5' is negative: chatter hold-off off",
                              "silence_recipient is set without a silence timeout: no effect"}));
    EXPECT_EQ(listing(), "\nOutgoing path is \n");
}

TEST_F(ConfigTest, LengthLimitsKeepThePreviousValue)
{
    // Names of 32 characters and paths of 64 are kept. One character more and the option is not
    // taken: the rule and target keep their section names ('kept', 'second'), and the path stays
    // null.
    const std::string name32(32, 'n'), name33(33, 'm');
    const std::string path64 = "/" + std::string(63, 'p'), path65 = "/" + std::string(64, 'q');
    load("config iec_to_gsm 'short'\n\toption name '" + name32 + "'\n" +
         "config iec_to_gsm 'kept'\n\toption name '" + name33 + "'\n" +
         "config alarmcast 'first'\n\toption name '" + name32 + "'\n\toption outgoing_path '" +
         path64 + "'\n" + "config alarmcast 'second'\n\toption name '" + name33 +
         "'\n\toption outgoing_path '" + path65 + "'\n");
    const auto loaded_rules = rules();
    ASSERT_EQ(loaded_rules.size(), 2u);
    EXPECT_EQ(loaded_rules[0]->name, name32);
    EXPECT_STREQ(loaded_rules[1]->name, "kept");
    const auto loaded_targets = targets();
    ASSERT_EQ(loaded_targets.size(), 2u);
    EXPECT_EQ(loaded_targets[0]->name, name32);
    EXPECT_EQ(loaded_targets[0]->outgoing_path, path64);
    EXPECT_STREQ(loaded_targets[1]->name, "second");
    EXPECT_EQ(loaded_targets[1]->outgoing_path, nullptr);
}

TEST_F(ConfigTest, TwoTargetsAreListedAndTheLastOneServesTheIecPath)
{
    // Both targets are listed in file order, but only the last section's outgoing_path becomes the
    // IEC spool prefix.
    load("config alarmcast 'a'\n\toption outgoing_path '/var/spool/one/sms'\n"
         "config alarmcast 'b'\n\toption outgoing_path '/var/spool/two/sms'\n");
    EXPECT_EQ(listing(),
              "\nOutgoing path is /var/spool/one/sms\n\nOutgoing path is /var/spool/two/sms\n");
    EXPECT_STREQ(iec_spool_prefix(config().sms_targets(), "/default"), "/var/spool/two/sms");
}

TEST_F(ConfigTest, FloodProtectionOptionsComeFromTheLastSectionSettingThem)
{
    // Each option comes from the last section that sets it. sms_limit 10 from 'b' replaces 5,
    // while silence_recipient is taken from 'a' because 'b' does not set it. Seconds become
    // milliseconds: 600 gives 600000 and 300 gives 300000. 'soon' leaves the hold-off at 0.
    // Without digest_parts the listing says digests of at most 1 part.
    load("config alarmcast 'a'\n\toption sms_limit '5'\n\toption chatter_holdoff 'soon'\n"
         "\toption silence_recipient '+1'\n"
         "config alarmcast 'b'\n\toption outgoing_path '/s/sms'\n\toption sms_limit '10'\n"
         "\toption sms_limit_window '600'\n\toption iec_silence_timeout '300'\n");
    const ProtectionConfig protection = config().protection();
    EXPECT_EQ(protection.settings.sms_limit, 10u);
    EXPECT_EQ(protection.settings.sms_window_ms, 600000);
    EXPECT_EQ(protection.settings.holdoff_ms, 0);
    EXPECT_EQ(protection.settings.iec_silence_ms, 300000);
    EXPECT_EQ(protection.settings.silence_recipients, "+1");
    EXPECT_EQ(listing(), "\nOutgoing path is \n\nOutgoing path is /s/sms\n"
                         "\nRate limit: 10 SMS per recipient in 600 s, digests of at most 1 SMS "
                         "part\n"
                         "\nIEC silence alert after 300 s to +1\n");
    EXPECT_EQ(protection.warnings,
              std::vector<std::string>{
                  "chatter_holdoff 'soon' is not a whole number: chatter hold-off off"});
}

TEST_F(ConfigTest, WithoutFloodProtectionOptionsEverythingIsOff)
{
    load(kExample);
    // The example sets no flood option, so any() is false and there are no protection warnings.
    EXPECT_FALSE(config().protection().settings.any());
    EXPECT_TRUE(config().protection().warnings.empty());
}

// djb2 of the section type: the last four hex digits of libuci's names for
// anonymous sections.
unsigned type_hash(const char *type)
{
    // djb2: start at 5381, then for each byte multiply by 33 and add the byte. The low 16 bits are
    // kept and printed as four hex digits.
    unsigned hash = 5381;
    for (; *type; ++type)
        hash = hash * 33 + static_cast<unsigned char>(*type);
    return hash & 0xffff;
}

TEST_F(ConfigTest, AnonymousSectionsGetLibuciNamesAndFileOrder)
{
    // Anonymous sections are named "cfg", then a two-digit hex index, then the type hash. The
    // index counts every section in the file from 01, whatever its type, so the alarmcast section,
    // fourth in the file, gets 04. Rules keep file order, not name order.
    load("config iec_to_gsm\n\toption ioa '3'\n"
         "config iec_to_gsm 'zzz'\n\toption ioa '2'\n"
         "config iec_to_gsm 'aaa'\n\toption ioa '1'\n"
         "config alarmcast\n");
    const auto loaded = rules();
    ASSERT_EQ(loaded.size(), 3u);
    char expected[16];
    snprintf(expected, sizeof expected, "cfg01%04x", type_hash("iec_to_gsm"));
    EXPECT_STREQ(loaded[0]->name, expected);
    EXPECT_EQ(loaded[0]->address, 3);
    EXPECT_EQ(loaded[1]->address, 2);
    EXPECT_EQ(loaded[2]->address, 1);
    ASSERT_EQ(targets().size(), 1u);
    snprintf(expected, sizeof expected, "cfg04%04x", type_hash("alarmcast"));
    EXPECT_STREQ(targets()[0]->name, expected);
}

TEST_F(ConfigTest, UnsetTextsListAsEmptyAndDefaultPrefixApplies)
{
    // Unset values list as empty and the ioa as 0. With no outgoing_path in any section,
    // iec_spool_prefix returns the default it is given.
    load("config alarmcast 'spool'\nconfig iec_to_gsm 'bare'\n");
    EXPECT_EQ(listing(), "\nOutgoing path is \n\nioa 0\ntype_id \nnotification recipient \n");
    EXPECT_STREQ(iec_spool_prefix(config().sms_targets(), "/default"), "/default");
}

TEST_F(ConfigTest, OtherSectionsListsAndOptionsAreIgnored)
{
    // A section of another type is ignored even if it has an ioa, and so is the unknown option
    // colour. type_id given as a list is not read, so it stays null. Without an alarmcast section
    // there are no targets.
    load("config interface 'lan'\n\toption ioa '5'\n"
         "config iec_to_gsm 'r'\n\toption colour 'red'\n\tlist type_id 'M_SP_NA_1'\n"
         "\toption notification_recipient '+1'\n");
    const auto loaded = rules();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->type_id, nullptr);
    EXPECT_STREQ(loaded[0]->notification_recipient, "+1");
    EXPECT_TRUE(targets().empty());
}

TEST_F(ConfigTest, MissingOrBrokenPackageLeavesEmptyLists)
{
    // With no package file, the constructor prints the error without a newline and the listing is
    // empty.
    EXPECT_EQ(load_dir(), "Error getting configuration file");
    EXPECT_EQ(listing(), "");

    // An unclosed quote is a parse error, which leaves no rules rather than a partial list.
    EXPECT_EQ(load("config iec_to_gsm 'r'\n\toption ioa '1\n"), "Error getting configuration file");
    EXPECT_TRUE(rules().empty());
    EXPECT_EQ(listing(), "");

    // A binary file is no package, though its zero bytes would end the text.
    EXPECT_EQ(load(std::string("config iec_to_gsm 'r'\n\toption ioa '1'\n\0\x01\x02junk", 45)),
              "Error getting configuration file");
    EXPECT_TRUE(rules().empty());
    EXPECT_FALSE(config().loaded());
}

// Each loaded configuration holds its own records: two packages loaded in
// one process neither mix their rules nor lose them when the other goes.
TEST(TwoConfigsTest, EachKeepsItsOwnRecords)
{
    TempDir first_dir, second_dir;
    write_file(first_dir.file("alarmcast"),
               "config alarmcast 's'\n\toption outgoing_path '/one/sms'\n"
               "config iec_to_gsm 'a1'\n\toption ioa '1'\n\toption type_id 'M_SP_NA_1'\n");
    write_file(second_dir.file("alarmcast"),
               "config iec_to_gsm 'b1'\n\toption ioa '2'\n\toption type_id 'M_SP_NA_1'\n"
               "config iec_to_gsm 'b2'\n\toption ioa '3'\n\toption type_id 'M_DP_NA_1'\n"
               "config mqtt\n\toption host 'broker'\n");
    const auto names = [](const AlarmcastConfig &config) {
        std::vector<std::string> result;
        for (const IecRule *rule : rules_of(config))
            result.emplace_back(rule->name);
        return result;
    };
    // The first config lives on the heap so it can be destroyed while the second is still in use.
    auto first = std::make_unique<AlarmcastConfig>(first_dir.path().c_str());
    const AlarmcastConfig second(second_dir.path().c_str());

    EXPECT_EQ(names(*first), std::vector<std::string>{"a1"});
    EXPECT_EQ(names(second), (std::vector<std::string>{"b1", "b2"}));
    EXPECT_STREQ(iec_spool_prefix(first->sms_targets(), "/default"), "/one/sms");
    EXPECT_STREQ(iec_spool_prefix(second.sms_targets(), "/default"), "/default");
    // Only the second package has an mqtt section, so only it reports MQTT options.
    EXPECT_FALSE(first->mqtt_options().present);
    EXPECT_STREQ(second.mqtt_options().host, "broker");

    // After the first config is gone, the second still has its rules and prints them. 'b1' and
    // 'b2' set no recipient, so theirs list as empty.
    first.reset();
    EXPECT_EQ(names(second), (std::vector<std::string>{"b1", "b2"}));
    testsupport::CapturedStdout captured;
    second.print();
    EXPECT_EQ(captured.take(), "\nioa 2\ntype_id M_SP_NA_1\nnotification recipient \n"
                               "\nioa 3\ntype_id M_DP_NA_1\nnotification recipient \n");
}

} // namespace

namespace
{

// shift2 mixes an option and list entries of 'number' and names the group '@oncall' inside.
// 'empty' has no number. q1 names '@oncal' and silence_recipient names '@night', and neither group
// exists.
const char kGroups[] = R"(config alarmcast 'spool'
	option silence_recipient '@night'
	option iec_silence_timeout '600'

config recipient_group 'oncall'
	list number '+4911'
	list number '+4922'

config recipient_group 'shift2'
	option number '+4933'
	list number '@oncall'

config recipient_group 'empty'

config iec_to_gsm 'q1'
	option ioa '100'
	option type_id 'M_SP_NA_1'
	option notification_recipient '@oncall,+4900,@oncal'
)";

TEST_F(ConfigTest, RecipientGroupsAreListedCheckedAndExpanded)
{
    load(kGroups);
    // expand keeps the order given. '@oncall' gives +4911,+4922, then +4900 itself, then '@shift2'
    // gives only +4933, because its '@oncall' entry is ignored.
    const std::unique_ptr<RecipientGroups> groups = config().recipient_groups();
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->expand("@oncall,+4900,@shift2"),
              (Recipients{"+4911", "+4922", "+4900", "+4933"}));
    // Groups are listed as empty, oncall, shift2, though the file has oncall first. A group with
    // no number lists nothing after the colon.
    EXPECT_EQ(listing(), "\nOutgoing path is \n\nioa 100\ntype_id M_SP_NA_1\n"
                         "notification recipient @oncall,+4900,@oncal\n"
                         "\nIEC silence alert after 600 s to @night\n"
                         "\nRecipient group empty:\n"
                         "\nRecipient group oncall: +4911,+4922\n"
                         "\nRecipient group shift2: +4933\n");
    EXPECT_EQ(warnings(),
              (daemonkit::Warnings{
                  "recipient group 'shift2': '@oncall' names a group; a group holds numbers "
                  "only, ignored",
                  "recipient group 'empty' has no number",
                  "rule 'q1': recipient group 'oncal' does not exist (no recipient_group "
                  "section of that name): nobody gets its SMS",
                  "section 'spool': recipient group 'night' does not exist (no "
                  "recipient_group section of that name): nobody gets its SMS"}));
}

TEST_F(ConfigTest, WithoutTheNewSectionsNothingChanges)
{
    load(kExample);
    // Without recipient_group sections there is no group table, and without acknowledgement
    // options the plan is off and empty; the listing is unchanged.
    EXPECT_EQ(config().recipient_groups(), nullptr);
    const AckPlan plan = config().ack_plan();
    EXPECT_FALSE(plan.settings.enabled);
    EXPECT_TRUE(plan.rules.empty());
    EXPECT_EQ(listing(), kExampleListing);
    // The example's numbers are national: each gets its fix.
    const auto note = [](const std::string &rule, const std::string &number) {
        return "iec_to_gsm '" + rule + "': option 'notification_recipient': '" + number +
               "' has no '+': the SMS daemon sends it as the international number '+" + number +
               "' unless its national_prefixes or international_prefixes setting says "
               "otherwise; write it as '+<country code>" +
               number.substr(1) + "'";
    };
    EXPECT_EQ(warnings(), (daemonkit::Warnings{note("breaker_q1", "0123456789"),
                                               note("breaker_q1", "0987654321"),
                                               note("isolator_q2", "0123456789")}));
}

TEST_F(ConfigTest, AcknowledgementOptionsPerRuleAndForModbus)
{
    // The acknowledgement options of the alarmcast section form the Modbus policy and the shared
    // settings. escalate_to entries are kept as written, so '+4944, +4955' stays one entry.
    load(R"(config alarmcast 'spool'
	option acknowledge '1'
	option escalate_after '15'
	list escalate_to '@shift2'
	list escalate_to '+4944, +4955'
	option ack_word 'Quittung'
	option incoming_path '/var/spool/sms/incoming/'
	option handled_path 'relative/path'

config iec_to_gsm 'q1'
	option ioa '100'
	option type_id 'M_SP_NA_1'
	option notification_recipient '+4911'
	option acknowledge 'yes'

config iec_to_gsm 'q2'
	option ioa '101'
	option type_id 'M_SP_NA_1'
	option notification_recipient '+4911'
	option escalate_after '10'
	list escalate_to '+4933'

config iec_to_gsm 'q3'
	option ioa '102'
	option type_id 'M_SP_NA_1'
	option notification_recipient '+4911'
	option acknowledge '1'
	option escalate_after '10min'
	list escalate_to '+4933'

config iec_link 'rtu'
	option notification_recipient '+4911'
	option acknowledge '1'
	option escalate_after '5'
	list escalate_to '@nobody'
)");
    const AckPlan plan = config().ack_plan();
    EXPECT_TRUE(plan.settings.enabled);
    EXPECT_EQ(plan.settings.word, "Quittung");
    // The trailing slash of incoming_path is removed. The relative handled_path is replaced by the
    // default shown, and alerts_path was never set.
    EXPECT_EQ(plan.settings.incoming_path, "/var/spool/sms/incoming");
    EXPECT_EQ(plan.settings.handled_path, "/var/spool/sms/acknowledged");
    EXPECT_EQ(plan.settings.alerts_path, "/etc/alarmcast/open_alerts");
    EXPECT_TRUE(plan.settings.modbus.acknowledge);
    EXPECT_EQ(plan.settings.modbus.escalate_after_min, 15);
    EXPECT_EQ(plan.settings.modbus.escalate_to,
              (std::vector<std::string>{"@shift2", "+4944, +4955"}));
    const std::vector<const IecRule *> loaded = rules();
    // q1's acknowledge 'yes' counts as on but sets no escalation. q2 has escalation without
    // acknowledge, so it gets no policy. q3's '10min' leaves a policy without escalation.
    ASSERT_NE(plan.rule_policy(loaded[0]), nullptr);
    EXPECT_FALSE(plan.rule_policy(loaded[0])->escalates());
    EXPECT_EQ(plan.rule_policy(loaded[1]), nullptr);
    ASSERT_NE(plan.rule_policy(loaded[2]), nullptr);
    EXPECT_FALSE(plan.rule_policy(loaded[2])->escalates());
    // the iec_link rule, besides q1 and q3
    ASSERT_EQ(plan.rules.size(), 3u);
    const daemonkit::Warnings all = warnings();
    // Each warning is only checked to be present, because the full list also holds other notes.
    for (const char *expected :
         {"rule 'q2': escalation needs acknowledge '1': no escalation",
          "rule 'q3': escalate_after '10min' is not a whole number: no escalation",
          "handled_path 'relative/path' is not an absolute path of at most 128 characters: "
          "/var/spool/sms/acknowledged is used",
          "iec_link 'rtu': recipient group 'nobody' does not exist (no recipient_group section "
          "of that name): nobody gets its SMS"})
        EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end()) << expected;
    EXPECT_NE(listing().find("\nAcknowledgement by reply: 'Quittung <reference>' read from "
                             "/var/spool/sms/incoming"),
              std::string::npos);
}

TEST(AckPolicy, OptionTable)
{
    // The options are acknowledge, escalate_after and the escalate_to list.
    struct Case {
        AckPolicyOptions options;
        bool acknowledge;
        int64_t minutes;
        std::size_t warnings;
    } const cases[] = {
        {{}, false, 0, 0},
        {{"1", nullptr, {}}, true, 0, 0},
        {{"0", "5", {"+1"}}, false, 0, 1},
        {{"maybe", nullptr, {}}, false, 0, 1},
        {{"1", "5", {"+1", "+2"}}, true, 5, 0},
        {{"1", "10080", {"+1"}}, true, 10080, 0},
        {{"1", "10081", {"+1"}}, true, 0, 1},
        {{"1", "0", {"+1"}}, true, 0, 1},
        {{"1", "5", {}}, true, 0, 1},
        {{"1", nullptr, {"+1"}}, true, 0, 1},
    };
    // Escalation needs acknowledge on, minutes from 1 to 10080, and at least one escalate_to. Any
    // missing piece gives one warning and 0 minutes, while acknowledge stays as read. 'maybe'
    // reads as off, with a warning.
    for (const Case &c : cases) {
        daemonkit::Warnings warnings;
        const AckPolicy policy = read_ack_policy(c.options, "rule 'x'", warnings);
        EXPECT_EQ(policy.acknowledge, c.acknowledge);
        EXPECT_EQ(policy.escalate_after_min, c.minutes);
        EXPECT_EQ(policy.escalates(), c.minutes > 0);
        EXPECT_EQ(warnings.size(), c.warnings)
            << (warnings.empty() ? std::string("none") : warnings[0]);
    }
}

} // namespace

namespace
{

// The installer's usual mistakes, each with the warning it gives and the
// recipients the rule then writes to: the same kinds of mistake as in the
// other daemons' tables.
TEST_F(ConfigTest, InstallerMistakesAreWarnedAboutAndNoSmsGoesToAPartOfANumber)
{
    const std::string head = "config iec_to_gsm 'q1'\n\toption ioa '1'\n"
                             "\toption type_id 'M_SP_NA_1'\n";
    // The shared tail of every "not a telephone number" warning; each case puts the rejected entry
    // in front of it.
    const std::string not_a_number =
        "' is not a telephone number: write '+', the country code and the number, in digits "
        "only (no blanks, brackets, dashes or letters); left out of the list";
    // `lines` follow the head of rule q1. `recipients` is what the rule keeps, and the list form
    // is joined with commas.
    const struct {
        const char *name;
        std::string lines; // after the head of rule q1
        const char *recipients;
        daemonkit::Warnings warnings;
    } cases[] = {
        {"comma form", "\toption notification_recipient '+111,+222'\n", "+111,+222", {}},
        {"list form",
         "\tlist notification_recipient '+111'\n\tlist notification_recipient '+222'\n",
         "+111,+222",
         {}},
        {"blanks, brackets and dashes",
         "\toption notification_recipient '+49 (176) 1234-567,+222'\n",
         "+222",
         {"iec_to_gsm 'q1': option 'notification_recipient': '+49 (176) 1234-567" + not_a_number}},
        {"a name and a semicolon",
         "\toption notification_recipient 'Bereitschaft,+1;+2'\n",
         "",
         {"iec_to_gsm 'q1': option 'notification_recipient': 'Bereitschaft" + not_a_number,
          "iec_to_gsm 'q1': option 'notification_recipient': '+1;+2" + not_a_number,
          "rule 'q1' has no recipient: it writes no SMS"}},
        {"unknown option",
         "\toption notification_recipient '+1'\n\toption txt_0 'x'\n",
         "+1",
         {"iec_to_gsm 'q1': unknown option 'txt_0', ignored"}},
        {"text the SMS daemon changes",
         "\toption notification_recipient '+1'\n\toption text_0 '\xE2\x89\xA5 80\xC2\xB0'\n",
         "+1",
         {"iec_to_gsm 'q1': option 'text_0': the SMS daemon cannot send '\xE2\x89\xA5\xC2\xB0' "
          "in the GSM alphabet: it drops them or writes a look-alike"}},
        {"two sections of one name",
         "\toption notification_recipient '+1'\n\nconfig iec_to_gsm 'q1'\n"
         "\toption text_0 'open'\n",
         "+1",
         {"iec_to_gsm 'q1': several sections have this name and libuci merges them into one, "
          "the later options replacing the earlier: give each section a name of its own"}},
    };
    // Warnings must match exactly and in order. A rule with every entry rejected has a null
    // recipient, which is compared as "".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        load(head + c.lines);
        EXPECT_EQ(warnings(), c.warnings);
        ASSERT_EQ(rules().size(), 1u);
        const char *in_force = rules()[0]->notification_recipient;
        EXPECT_STREQ(in_force ? in_force : "", c.recipients);
    }
}

TEST(SpoolDirectories, MissingOrUnwritableIsWarnedAboutOnce)
{
    // spool_directory_warnings takes file prefixes and checks the directory that holds each one.
    // Two prefixes in the existing temporary directory give nothing, and two in one missing
    // directory give a single warning.
    testsupport::TempDir dir("alarmcast-spool");
    const std::string missing = dir.file("missing");
    EXPECT_TRUE(spool_directory_warnings({dir.file("send_sms"), dir.file("other_")}).empty());
    EXPECT_EQ(spool_directory_warnings({missing + "/send_sms", missing + "/send_sms"}),
              daemonkit::Warnings{"the spool directory '" + missing +
                                  "' does not exist: no SMS file can be written until it does"});
}

} // namespace
