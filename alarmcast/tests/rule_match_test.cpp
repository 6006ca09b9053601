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

// Four distinct texts, so a result can be traced back to its slot.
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

// Single-point types (M_SP_...) select text 0 or 1 by value, and double-point types (M_DP_...)
// select texts 0 to 3. A value outside that range, any other type, a lower-case type name or an
// empty one gives no text.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectStatusTextTest,
    testing::Values(StatusCase{"M_SP_NA_1", 0, 0}, StatusCase{"M_SP_TA_1", 1, 1},
                    StatusCase{"M_SP_TB_1", 1, 1}, StatusCase{"M_SP_NA_1", 2, -1},
                    StatusCase{"M_SP_NA_1", 3, -1}, StatusCase{"M_SP_NA_1", -1, -1},
                    StatusCase{"M_DP_NA_1", 0, 0}, StatusCase{"M_DP_TA_1", 1, 1},
                    StatusCase{"M_DP_TB_1", 2, 2}, StatusCase{"M_DP_NA_1", 3, 3},
                    StatusCase{"M_DP_NA_1", 4, -1}, StatusCase{"m_dp_na_1", 1, -1},
                    StatusCase{"M_ME_NA_1", 0, -1}, StatusCase{"", 0, -1}));

// A slot in range that was left unset also gives null.
TEST(SelectStatusText, UnsetTextIsNone)
{
    IecRule rule{};
    rule.text_0 = "open";
    EXPECT_EQ(select_status_text(&rule, "M_DP_NA_1", 2), nullptr);
}

class MatchTest : public testing::Test
{
  protected:
    // dir_ is declared before prefix_, so it already exists when prefix_ is built from it. Adding
    // the prefix as a target makes the spool files land in dir_.
    MatchTest() : prefix_(dir_.file("send_sms")) { rules_.add_target(prefix_.c_str()); }

    // Matches with the spool prefix the daemon would hand the matcher.
    std::vector<SpoolFile> match(const char *type_id, int address, int value)
    {
        return match(plain_point(type_id, address, value));
    }

    // Builds a fresh matcher for each call. With a target set, the "/nonexistent/sms" fallback is
    // not used, as SpoolPrefix below shows. Anything printed while matching is captured, and
    // write_all turns the queued alerts into files. The result lists every spool file in dir_,
    // including those from earlier calls.
    std::vector<SpoolFile> match(const IecPoint &point)
    {
        RuleMatcher matcher(rules_.rules, iec_spool_prefix(rules_.targets, "/nonexistent/sms"),
                            queue_.sink());
        testsupport::CapturedStdout captured;
        matcher.match_iec_point(point);
        captured.take();
        EXPECT_TRUE(queue_.write_all());
        return spool_files(dir_.path());
    }

    TempDir dir_;
    std::string prefix_;
    ConfiguredRules rules_;
    // Gives the matcher its sink and holds the status counters the tests read.
    TestQueue queue_;
};

// "Timestamp: <local time>, ..." : the alert text minus its timestamp, and
// the timestamp parsed as local time.
struct Alert {
    std::string recipient;
    std::string rest;
    // when stays 0 and the strings stay empty when the content does not match the expected form,
    // so the expectations on them fail.
    time_t when = 0;
};

Alert parse_alert(const std::string &content)
{
    // regex_match must cover the whole content, and '.' does not match a newline, so the rest must
    // be a single line.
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
    // -1 lets mktime decide whether summer time applied at that local time.
    local.tm_isdst = -1;
    alert.when = mktime(&local);
    return alert;
}

TEST_F(MatchTest, MatchingRuleWritesOneAlertPerRecipient)
{
    // Value 1 selects the second text, "Breaker closed".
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
        // The timestamp has whole seconds and is taken before the first file is written. It
        // therefore lies between one second before that file's time and the file's time itself.
        EXPECT_GE(alert.when + 1, files[0].millis / 1000);
    }
    // Both recipients get the same timestamp and text.
    EXPECT_EQ(files[0].content.substr(files[0].content.find("Timestamp")),
              files[1].content.substr(files[1].content.find("Timestamp")));
}

TEST_F(MatchTest, AlertTextIsCutAt1079Characters)
{
    const std::string status(2000, 's');
    rules_.add_rule({"M_SP_NA_1", 100, "+111", {"open", status.c_str()}});
    const std::vector<SpoolFile> files = match("M_SP_NA_1", 100, 1);
    ASSERT_EQ(files.size(), 1u);
    // The 2000-character status is cut so that the part after the "To:" header is exactly 1079
    // characters; the last kept character still belongs to the status.
    EXPECT_EQ(files[0].content.size(), std::string("To: +111\n\n").size() + 1079);
    EXPECT_EQ(files[0].content.back(), 's');
}

TEST_F(MatchTest, ValueOrTypeWithoutStatusTextStillAlerts)
{
    rules_.add_rule({"M_SP_NA_1", 100, "+111", {"open", "closed"}});
    rules_.add_rule({"C_SC_NA_1", 7, "+111", {"off", "on"}});
    std::vector<SpoolFile> files = match("M_SP_NA_1", 100, 2);
    ASSERT_EQ(files.size(), 1u);
    // Value 2 has no single-point text, so IO Status is empty, yet the alert is still written.
    EXPECT_EQ(parse_alert(files[0].content).rest,
              "Type Id: M_SP_NA_1, Information Object Address: 100, Value: 2, IO Status: .");
    // spool_files also returns the first call's file, so the new alert is files[1]; a type without
    // status texts still alerts.
    files = match("C_SC_NA_1", 7, 1);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(parse_alert(files[1].content).rest,
              "Type Id: C_SC_NA_1, Information Object Address: 7, Value: 1, IO Status: .");
}

TEST_F(MatchTest, DoublePointValuesPickTheirTexts)
{
    rules_.add_rule({"M_DP_TB_1", 101, "+111", {"between", "open", "closed", "faulty"}});
    // Each call adds one file, and all four are read together afterwards.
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

// Each case differs from the first rule in exactly one way: the address, the type, the case of the
// type, or an empty or null type.
INSTANTIATE_TEST_SUITE_P(Points, MismatchTest,
                         testing::Values(MissCase{"M_SP_NA_1", 101}, MissCase{"M_SP_TB_1", 100},
                                         MissCase{"m_sp_na_1", 100}, MissCase{"", 100},
                                         MissCase{nullptr, 100}));

TEST_F(MatchTest, EveryMatchingRuleIsServedInListOrder)
{
    rules_.add_rule({"M_SP_NA_1", -5, "+111", {"first open", "first closed"}});
    // A rule for another address is skipped, and the remaining rules are still served in list
    // order.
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
    // Counts matching rules (two here), not the three files written.
    EXPECT_EQ(queue_.status.get(StatusCounter::points_matched), 2u);
}

TEST_F(MatchTest, RuleWithoutRecipientsWritesNothing)
{
    // A null recipient list gives no files at all.
    rules_.add_rule({"M_SP_NA_1", 100, nullptr, {"open", "closed"}});
    EXPECT_TRUE(match("M_SP_NA_1", 100, 1).empty());
}

TEST_F(MatchTest, LastTargetNamesTheSpool)
{
    TempDir other;
    const std::string other_prefix = other.file("sms_");
    rules_.add_target(other_prefix.c_str());
    rules_.add_rule({"M_SP_NA_1", 1, "+111", {"open", "closed"}});
    // Only the last target names the spool, so dir_ stays empty and the one file lands in `other`.
    EXPECT_TRUE(match("M_SP_NA_1", 1, 1).empty());
    EXPECT_EQ(spool_files(other.path(), "sms_").size(), 1u);
}

struct ScopeCase {
    const char *name;
    const char *rule_station;  // null: any
    const char *rule_ca;       // null: any
    const char *point_station; // null: the publisher names none
    int point_ca;              // -1: the publisher gives none
    bool watched;
};

class ScopeTest : public testing::TestWithParam<ScopeCase>
{
};

// A rule that names a station or common address watches only that one's
// points; one that names neither watches the point of every station.
TEST_P(ScopeTest, StationAndCommonAddressLimitTheRule)
{
    const ScopeCase &c = GetParam();
    IecRule rule{};
    rule.active = 1;
    rule.type_id = "M_SP_NA_1";
    rule.address = 100;
    rule.station = c.rule_station;
    rule.common_address = c.rule_ca;
    // ca holds the number given in common_address, or 0 when the rule names none.
    rule.ca = c.rule_ca ? std::atoi(c.rule_ca) : 0;
    IecPoint point = plain_point("M_SP_NA_1", 100, 1);
    point.station = c.point_station;
    point.common_address = c.point_ca;
    EXPECT_EQ(rule_watches(rule, point), c.watched);
    // Type and address still have to match as well.
    point.address = 101;
    EXPECT_FALSE(rule_watches(rule, point));
}

// A rule that names a station or common address needs the point to carry the same one, with
// station names compared case-sensitively. A point without a station or common address passes only
// rules that name neither.
INSTANTIATE_TEST_SUITE_P(
    Table, ScopeTest,
    testing::Values(ScopeCase{"any_rule_named_point", nullptr, nullptr, "rtu1", 7, true},
                    ScopeCase{"any_rule_plain_point", nullptr, nullptr, nullptr, -1, true},
                    ScopeCase{"same_station", "rtu1", nullptr, "rtu1", 7, true},
                    ScopeCase{"other_station", "rtu1", nullptr, "rtu2", 7, false},
                    ScopeCase{"station_case_counts", "rtu1", nullptr, "RTU1", 7, false},
                    ScopeCase{"station_rule_plain_point", "rtu1", nullptr, nullptr, -1, false},
                    ScopeCase{"same_common_address", nullptr, "7", "rtu1", 7, true},
                    ScopeCase{"other_common_address", nullptr, "7", "rtu1", 99, false},
                    ScopeCase{"ca_rule_point_without_ca", nullptr, "7", "rtu1", -1, false},
                    ScopeCase{"both_match", "rtu2", "7", "rtu2", 7, true},
                    ScopeCase{"station_matches_ca_not", "rtu2", "7", "rtu2", 8, false},
                    ScopeCase{"ca_matches_station_not", "rtu2", "7", "rtu1", 7, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Two stations that both use address 100: each station's rule serves only
// its own station's events.
TEST_F(MatchTest, TwoStationsWithTheSameAddressReachOnlyTheirOwnRules)
{
    // add_rule returns the stored rule, so its station can be set in place.
    rules_.add_rule({"M_SP_NA_1", 100, "+111", {"north open", "north closed"}}).station = "north";
    rules_.add_rule({"M_SP_NA_1", 100, "+222", {"south open", "south closed"}}).station = "south";
    IecPoint point = plain_point("M_SP_NA_1", 100, 1);
    point.station = "south";
    const std::vector<SpoolFile> files = match(point);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(parse_alert(files[0].content).recipient, "+222");
    EXPECT_EQ(parse_alert(files[0].content).rest,
              "Type Id: M_SP_NA_1, Information Object Address: 100, Value: 1, "
              "IO Status: south closed.");
}

struct QualityCase {
    bool invalid;
    bool not_topical;
    const char *mark;
};

class QualityTest : public MatchTest, public testing::WithParamInterface<QualityCase>
{
};

// A point of doubtful quality is alarmed, never as if it were good: the
// mark comes first in the text, the rest is the alert as it always is.
TEST_P(QualityTest, DoubtfulQualityIsMarkedInFrontOfTheAlert)
{
    const QualityCase &c = GetParam();
    rules_.add_rule({"M_SP_NA_1", 100, "+111", {"open", "closed"}});
    IecPoint point = plain_point("M_SP_NA_1", 100, 1);
    point.invalid = c.invalid;
    point.not_topical = c.not_topical;
    const std::vector<SpoolFile> files = match(point);
    ASSERT_EQ(files.size(), 1u);
    const std::string head = std::string("To: +111\n\n") + c.mark;
    // rfind starting at position 0 tests that the content begins with head.
    ASSERT_EQ(files[0].content.rfind(head, 0), 0u) << files[0].content;
    // The mark is cut off and the header put back, so the remainder must parse as the usual alert.
    EXPECT_EQ(parse_alert("To: +111\n\n" + files[0].content.substr(head.size())).rest,
              "Type Id: M_SP_NA_1, Information Object Address: 100, Value: 1, IO Status: closed.");
}

INSTANTIATE_TEST_SUITE_P(Marks, QualityTest,
                         testing::Values(QualityCase{false, false, ""},
                                         QualityCase{true, false, "INVALID: "},
                                         QualityCase{false, true, "NOT TOPICAL: "},
                                         QualityCase{true, true, "INVALID, NOT TOPICAL: "}));

// The MQTT alert hears what the SMS cannot carry, and of a plain point
// nothing more than before.
TEST_F(MatchTest, TapHearsStationCommonAddressQualityAndTimeTag)
{
    // Keeps every note handed to the tap, in order.
    struct Recorder final : AlertTap {
        void alert_handed_over(const AlertNote &note) override { notes.push_back(note); }
        std::vector<AlertNote> notes;
    } recorder;
    rules_.add_rule({"M_SP_NA_1", 100, "+111", {"open", "closed"}});
    // Built directly with a sink that carries the recorder, and driven through serve_point.
    const RuleMatcher matcher(rules_.rules, prefix_.c_str(),
                              AlertSink{queue_.queue, queue_.status, AlertOrigin::iec, &recorder});
    IecPoint point = plain_point("M_SP_NA_1", 100, 1);
    testsupport::CapturedStdout captured;
    matcher.serve_point(point);
    point.station = "rtu1";
    point.common_address = 7;
    point.invalid = true;
    point.quality = R"({"Invalid":true,"NotTopical":false})";
    point.time = "2026-12-17T09:48:37.123Z";
    point.time_invalid = 0;
    matcher.serve_point(point);
    captured.take();
    ASSERT_EQ(recorder.notes.size(), 2u);
    // Fields the publisher did not give stay empty or -1 on the plain point.
    const AlertPoint &plain = recorder.notes[0].point;
    EXPECT_EQ(plain.station, "");
    EXPECT_EQ(plain.common_address, -1);
    EXPECT_EQ(plain.quality, "");
    EXPECT_EQ(plain.time, "");
    const AlertPoint &told = recorder.notes[1].point;
    EXPECT_EQ(told.station, "rtu1");
    EXPECT_EQ(told.common_address, 7);
    EXPECT_TRUE(told.invalid);
    EXPECT_EQ(told.quality, point.quality);
    EXPECT_EQ(told.time, point.time);
    EXPECT_EQ(told.time_invalid, 0);
    // summer_time was never set on the point, so it reads as -1; the note text starts with the
    // quality mark.
    EXPECT_EQ(told.summer_time, -1);
    EXPECT_EQ(recorder.notes[1].text.rfind("INVALID: Timestamp: ", 0), 0u);
}

TEST(SpoolPrefix, NoTargetOrNoOutgoingPathGivesTheDefaultPrefix)
{
    ConfiguredRules config;
    EXPECT_STREQ(iec_spool_prefix(config.targets, "/default"), "/default");
    config.add_target("/first");
    config.add_target(nullptr);
    // Only the last target counts: its null path gives the default even though an earlier target
    // has a path.
    EXPECT_STREQ(iec_spool_prefix(config.targets, "/default"), "/default");
    config.add_target("/third");
    EXPECT_STREQ(iec_spool_prefix(config.targets, "/default"), "/third");
}

} // namespace
