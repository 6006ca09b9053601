// Loading the package "alarmcast" through libuci and libucimap, and the
// start-up listing.
#include "config/config.h"
#include "config/records.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{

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

const char kExampleListing[] = R"(
Outgoing path is /var/spool/sms/outgoing/send_sms

ioa 100
type_id M_SP_NA_1
notification recipient 0123456789,0987654321

ioa 101
type_id M_DP_NA_1
notification recipient 0123456789
)";

class ConfigTest : public testing::Test
{
  protected:
    ~ConfigTest() override { unload_configuration(); }

    // Loads `package` as the package "alarmcast"; returns what was printed.
    std::string load(const std::string &package)
    {
        write_file(dir_.file("alarmcast"), package);
        CaptureStdout();
        load_configuration(dir_.path().c_str());
        return GetCapturedStdout();
    }

    static std::string listing()
    {
        CaptureStdout();
        print_configuration();
        return GetCapturedStdout();
    }

    static std::vector<const IecRule *> rules()
    {
        std::vector<const IecRule *> result;
        const IecRule *rule;
        list_for_each_entry(rule, &iec_rules, list)
        {
            result.push_back(rule);
        }
        return result;
    }

    static std::vector<const SmsTarget *> targets()
    {
        std::vector<const SmsTarget *> result;
        const SmsTarget *target;
        list_for_each_entry(target, &sms_targets, list)
        {
            result.push_back(target);
        }
        return result;
    }

    TempDir dir_;
};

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
    EXPECT_STREQ(iec_spool_prefix(sms_targets, "/default"), "/var/spool/sms/outgoing/send_sms");
}

struct IoaCase {
    const char *option; // the option line, or "" for none
    int ioa;
};

class IoaTest : public ConfigTest, public testing::WithParamInterface<IoaCase>
{
};

TEST_P(IoaTest, AddressIsConvertedWithBaseZero)
{
    load(std::string("config iec_to_gsm 'r'\n") + GetParam().option +
         "\toption type_id 'M_SP_NA_1'\n");
    const auto loaded = rules();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->ioa, GetParam().ioa);
    EXPECT_STREQ(loaded[0]->type_id, "M_SP_NA_1");
}

INSTANTIATE_TEST_SUITE_P(Values, IoaTest,
                         testing::Values(IoaCase{"\toption ioa '100'\n", 100},
                                         IoaCase{"\toption ioa '0x10'\n", 16},
                                         IoaCase{"\toption ioa '010'\n", 8},
                                         IoaCase{"\toption ioa '-5'\n", -5},
                                         IoaCase{"\toption ioa '12abc'\n", 0},
                                         IoaCase{"\toption ioa '08'\n", 0}, IoaCase{"", 0}));

TEST_F(ConfigTest, LengthLimitsKeepThePreviousValue)
{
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
    load("config alarmcast 'a'\n\toption outgoing_path '/var/spool/one/sms'\n"
         "config alarmcast 'b'\n\toption outgoing_path '/var/spool/two/sms'\n");
    EXPECT_EQ(listing(),
              "\nOutgoing path is /var/spool/one/sms\n\nOutgoing path is /var/spool/two/sms\n");
    EXPECT_STREQ(iec_spool_prefix(sms_targets, "/default"), "/var/spool/two/sms");
}

TEST_F(ConfigTest, FloodProtectionOptionsComeFromTheLastSectionSettingThem)
{
    load("config alarmcast 'a'\n\toption sms_limit '5'\n\toption chatter_holdoff 'soon'\n"
         "\toption silence_recipient '+1'\n"
         "config alarmcast 'b'\n\toption outgoing_path '/s/sms'\n\toption sms_limit '10'\n"
         "\toption sms_limit_window '600'\n\toption iec_silence_timeout '300'\n");
    const ProtectionConfig config = protection_configuration();
    EXPECT_EQ(config.settings.sms_limit, 10u);
    EXPECT_EQ(config.settings.sms_window_ms, 600000);
    EXPECT_EQ(config.settings.holdoff_ms, 0);
    EXPECT_EQ(config.settings.iec_silence_ms, 300000);
    EXPECT_EQ(config.settings.silence_recipients, "+1");
    EXPECT_EQ(listing(), "\nOutgoing path is \n\nOutgoing path is /s/sms\n"
                         "\nRate limit: 10 SMS per recipient in 600 s, digests of at most 1 SMS "
                         "part\n"
                         "\nIEC silence alert after 300 s to +1\n"
                         "\nchatter_holdoff 'soon' is not a whole number: chatter hold-off off\n");
}

TEST_F(ConfigTest, WithoutFloodProtectionOptionsEverythingIsOff)
{
    load(kExample);
    EXPECT_FALSE(protection_configuration().settings.any());
    EXPECT_TRUE(protection_configuration().warnings.empty());
}

// djb2 of the section type: the last four hex digits of libuci's names for
// anonymous sections.
unsigned type_hash(const char *type)
{
    unsigned hash = 5381;
    for (; *type; ++type)
        hash = hash * 33 + static_cast<unsigned char>(*type);
    return hash & 0xffff;
}

TEST_F(ConfigTest, AnonymousSectionsGetLibuciNamesAndFileOrder)
{
    load("config iec_to_gsm\n\toption ioa '3'\n"
         "config iec_to_gsm 'zzz'\n\toption ioa '2'\n"
         "config iec_to_gsm 'aaa'\n\toption ioa '1'\n"
         "config alarmcast\n");
    const auto loaded = rules();
    ASSERT_EQ(loaded.size(), 3u);
    char expected[16];
    snprintf(expected, sizeof expected, "cfg01%04x", type_hash("iec_to_gsm"));
    EXPECT_STREQ(loaded[0]->name, expected);
    EXPECT_EQ(loaded[0]->ioa, 3);
    EXPECT_EQ(loaded[1]->ioa, 2);
    EXPECT_EQ(loaded[2]->ioa, 1);
    ASSERT_EQ(targets().size(), 1u);
    snprintf(expected, sizeof expected, "cfg04%04x", type_hash("alarmcast"));
    EXPECT_STREQ(targets()[0]->name, expected);
}

TEST_F(ConfigTest, UnsetTextsListAsEmptyAndDefaultPrefixApplies)
{
    load("config alarmcast 'spool'\nconfig iec_to_gsm 'bare'\n");
    EXPECT_EQ(listing(), "\nOutgoing path is \n\nioa 0\ntype_id \nnotification recipient \n");
    EXPECT_STREQ(iec_spool_prefix(sms_targets, "/default"), "/default");
}

TEST_F(ConfigTest, OtherSectionsListsAndOptionsAreIgnored)
{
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
    CaptureStdout();
    load_configuration(dir_.path().c_str());
    EXPECT_EQ(GetCapturedStdout(), "Error getting configuration file");
    EXPECT_EQ(listing(), "");
    unload_configuration();

    EXPECT_EQ(load("config iec_to_gsm 'r'\n\toption ioa '1\n"), "Error getting configuration file");
    EXPECT_TRUE(rules().empty());
    EXPECT_EQ(listing(), "");
}

} // namespace
