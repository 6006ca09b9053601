// Rule matching and the IEC alert text.
#include "captured_output.h"
#include "config/config.h"
#include "iec/rule_match.h"
#include "rules_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace
{

const char *const kTexts[4] = {"text 0", "text 1", "text 2", "text 3"};

struct StatusCase {
    const char *type_id;
    int value;
    int text; // index into kTexts, or -1 for none
};

class SelectStatusTextTest : public testing::TestWithParam<StatusCase>
{
};

TEST_P(SelectStatusTextTest, PicksTheTextForTypeAndValue)
{
    const StatusCase &c = GetParam();
    IecRule rule{};
    rule.text_0 = kTexts[0];
    rule.text_1 = kTexts[1];
    rule.text_2 = kTexts[2];
    rule.text_3 = kTexts[3];
    const char *status = select_status_text(&rule, c.type_id, c.value);
    if (c.text < 0)
        EXPECT_EQ(status, nullptr);
    else
        EXPECT_STREQ(status, kTexts[c.text]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelectStatusTextTest,
    testing::Values(StatusCase{"M_SP_NA_1", 0, 0}, StatusCase{"M_SP_TA_1", 1, 1},
                    StatusCase{"M_SP_TB_1", 1, 1}, StatusCase{"M_SP_NA_1", 2, -1},
                    StatusCase{"M_SP_NA_1", 3, -1}, StatusCase{"M_SP_NA_1", -1, -1},
                    StatusCase{"M_DP_NA_1", 0, 0}, StatusCase{"M_DP_TA_1", 1, 1},
                    StatusCase{"M_DP_TB_1", 2, 2}, StatusCase{"M_DP_NA_1", 3, 3},
                    StatusCase{"M_DP_NA_1", 4, -1}, StatusCase{"m_dp_na_1", 1, -1},
                    StatusCase{"M_ME_NA_1", 0, -1}, StatusCase{"", 0, -1}));

TEST(SelectStatusText, UnsetTextIsNone)
{
    IecRule rule{};
    rule.text_0 = "open";
    EXPECT_EQ(select_status_text(&rule, "M_DP_NA_1", 2), nullptr);
}

class MatchTest : public testing::Test
{
  protected:
    MatchTest() : prefix_(dir_.file("send_sms")) { rules_.add_target(prefix_.c_str()); }

    // Matches with the spool prefix the daemon would hand the matcher.
    std::vector<SpoolFile> match(const char *type_id, int address, int value)
    {
        RuleMatcher matcher(rules_.rules, iec_spool_prefix(rules_.targets, "/nonexistent/sms"),
                            queue_.sink());
        testsupport::CapturedStdout captured;
        matcher.match_iec_point(type_id, address, value);
        captured.take();
        EXPECT_TRUE(queue_.write_all());
        return spool_files(dir_.path());
    }

    TempDir dir_;
    std::string prefix_;
    ConfiguredRules rules_;
    TestQueue queue_;
};

// "Timestamp: <local time>, ..." : the alert text minus its timestamp, and
// the timestamp parsed as local time.
struct Alert {
    std::string recipient;
    std::string rest;
    time_t when = 0;
};

Alert parse_alert(const std::string &content)
{
    static const std::regex form(
        "To: ([^\n]*)\n\nTimestamp: (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d), (.*)");
    std::smatch parts;
    Alert alert;
    if (!std::regex_match(content, parts, form))
        return alert;
    alert.recipient = parts[1];
    alert.rest = parts[3];
    struct tm local {
    };
    strptime(parts[2].str().c_str(), "%Y-%m-%d %H:%M:%S", &local);
    local.tm_isdst = -1;
    alert.when = mktime(&local);
    return alert;
}

TEST_F(MatchTest, MatchingRuleWritesOneAlertPerRecipient)
{
    rules_.add_rule({"M_SP_NA_1", 100, "+111,+222", {"Breaker open", "Breaker closed"}});
    const std::vector<SpoolFile> files = match("M_SP_NA_1", 100, 1);
    ASSERT_EQ(files.size(), 2u);
    const char *recipients[] = {"+111", "+222"};
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Alert alert = parse_alert(files[i].content);
        EXPECT_EQ(alert.recipient, recipients[i]);
        EXPECT_EQ(alert.rest, "Type Id: M_SP_NA_1, Information Object Address: 100, Value: 1, "
                              "IO Status: Breaker closed.");
        // One timestamp per rule, taken before its first file.
        EXPECT_LE(alert.when, files[0].millis / 1000);
        EXPECT_GE(alert.when + 1, files[0].millis / 1000);
    }
    EXPECT_EQ(files[0].content.substr(files[0].content.find("Timestamp")),
              files[1].content.substr(files[1].content.find("Timestamp")));
}

TEST_F(MatchTest, AlertTextIsCutAt1079Characters)
{
    const std::string status(2000, 's');
    rules_.add_rule({"M_SP_NA_1", 100, "+111", {"open", status.c_str()}});
    const std::vector<SpoolFile> files = match("M_SP_NA_1", 100, 1);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].content.size(), std::string("To: +111\n\n").size() + 1079);
    EXPECT_EQ(files[0].content.back(), 's');
}

TEST_F(MatchTest, ValueOrTypeWithoutStatusTextStillAlerts)
{
    rules_.add_rule({"M_SP_NA_1", 100, "+111", {"open", "closed"}});
    rules_.add_rule({"C_SC_NA_1", 7, "+111", {"off", "on"}});
    std::vector<SpoolFile> files = match("M_SP_NA_1", 100, 2);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(parse_alert(files[0].content).rest,
              "Type Id: M_SP_NA_1, Information Object Address: 100, Value: 2, IO Status: .");
    files = match("C_SC_NA_1", 7, 1);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(parse_alert(files[1].content).rest,
              "Type Id: C_SC_NA_1, Information Object Address: 7, Value: 1, IO Status: .");
}

TEST_F(MatchTest, DoublePointValuesPickTheirTexts)
{
    rules_.add_rule({"M_DP_TB_1", 101, "+111", {"between", "open", "closed", "faulty"}});
    for (int value = 0; value < 4; ++value)
        match("M_DP_TB_1", 101, value);
    const std::vector<SpoolFile> files = spool_files(dir_.path());
    ASSERT_EQ(files.size(), 4u);
    const char *expected[] = {"between", "open", "closed", "faulty"};
    for (int value = 0; value < 4; ++value)
        EXPECT_EQ(parse_alert(files[value].content).rest,
                  "Type Id: M_DP_TB_1, Information Object Address: 101, Value: " +
                      std::to_string(value) + ", IO Status: " + expected[value] + ".");
}

struct MissCase {
    const char *type_id;
    int address;
};

class MismatchTest : public MatchTest, public testing::WithParamInterface<MissCase>
{
};

TEST_P(MismatchTest, OnlyTypeAndAddressTogetherMatch)
{
    rules_.add_rule({"M_SP_NA_1", 100, "+111", {"open", "closed"}});
    // A rule without type_id watches nothing, whatever the address.
    rules_.add_rule({nullptr, 100, "+111", {"open", "closed"}});
    EXPECT_TRUE(match(GetParam().type_id, GetParam().address, 1).empty());
}

INSTANTIATE_TEST_SUITE_P(Points, MismatchTest,
                         testing::Values(MissCase{"M_SP_NA_1", 101}, MissCase{"M_SP_TB_1", 100},
                                         MissCase{"m_sp_na_1", 100}, MissCase{"", 100},
                                         MissCase{nullptr, 100}));

TEST_F(MatchTest, EveryMatchingRuleIsServedInListOrder)
{
    rules_.add_rule({"M_SP_NA_1", -5, "+111", {"first open", "first closed"}});
    rules_.add_rule({"M_SP_NA_1", 6, "+999", {"other", "other"}});
    rules_.add_rule({"M_SP_NA_1", -5, "+222,+333", {"second open", "second closed"}});
    const std::vector<SpoolFile> files = match("M_SP_NA_1", -5, 0);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(parse_alert(files[0].content).recipient, "+111");
    EXPECT_EQ(parse_alert(files[0].content).rest,
              "Type Id: M_SP_NA_1, Information Object Address: -5, Value: 0, "
              "IO Status: first open.");
    EXPECT_EQ(parse_alert(files[1].content).recipient, "+222");
    EXPECT_EQ(parse_alert(files[2].content).recipient, "+333");
    EXPECT_EQ(parse_alert(files[2].content).rest,
              "Type Id: M_SP_NA_1, Information Object Address: -5, Value: 0, "
              "IO Status: second open.");
    EXPECT_EQ(queue_.status.get(StatusCounter::points_matched), 2u);
}

TEST_F(MatchTest, RuleWithoutRecipientsWritesNothing)
{
    rules_.add_rule({"M_SP_NA_1", 100, nullptr, {"open", "closed"}});
    EXPECT_TRUE(match("M_SP_NA_1", 100, 1).empty());
}

TEST_F(MatchTest, LastTargetNamesTheSpool)
{
    TempDir other;
    const std::string other_prefix = other.file("sms_");
    rules_.add_target(other_prefix.c_str());
    rules_.add_rule({"M_SP_NA_1", 1, "+111", {"open", "closed"}});
    EXPECT_TRUE(match("M_SP_NA_1", 1, 1).empty());
    EXPECT_EQ(spool_files(other.path(), "sms_").size(), 1u);
}

TEST(SpoolPrefix, NoTargetOrNoOutgoingPathGivesTheDefaultPrefix)
{
    ConfiguredRules config;
    EXPECT_STREQ(iec_spool_prefix(config.targets, "/default"), "/default");
    config.add_target("/first");
    config.add_target(nullptr);
    EXPECT_STREQ(iec_spool_prefix(config.targets, "/default"), "/default");
    config.add_target("/third");
    EXPECT_STREQ(iec_spool_prefix(config.targets, "/default"), "/third");
}

} // namespace
