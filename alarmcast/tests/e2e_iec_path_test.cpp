// alarmcast's IEC path end to end with what a publisher tells beyond type,
// address and value: test data, doubtful quality, stations that share
// addresses. The publisher, our ubusd and the daemon run as real processes.
#include "e2e_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A publisher line that sends `payload` (JSON) on the data topic.
std::string data_message(const std::string &payload)
{
    return R"({"topic": "iec/data", "payload": )" + payload + "}";
}

// A spontaneous single point 100 of `station` (none: "") with `value`, and
// `asdu_extra` / `object_extra` members beside the original ones.
std::string breaker_event(const std::string &station, int value, const std::string &asdu_extra = "",
                          const std::string &object_extra = "")
{
    const std::string named = station.empty() ? "" : R"("station": ")" + station + R"(", )";
    return data_message("{" + named + R"("asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS")" +
                        asdu_extra + R"(}, "ioas": [{"Address": 100, "Value": )" +
                        std::to_string(value) + object_extra + "}]}");
}

const std::string kBreakerRule = R"(config alarmcast 'spool'
	option outgoing_path '@SPOOL@/send_sms'

config iec_to_gsm 'breaker_q1'
	option ioa '100'
	option type_id 'M_SP_NA_1'
	option notification_recipient '+111'
	option text_0 'Breaker Q1 open'
	option text_1 'Breaker Q1 closed'
)";

std::string breaker_text(int value)
{
    return std::string("Timestamp: T, Type Id: M_SP_NA_1, Information Object Address: 100, "
                       "Value: ") +
           std::to_string(value) + ", IO Status: Breaker Q1 " + (value ? "closed." : "open.");
}

// Test data writes no SMS; doubtful quality is alarmed, marked; the original
// contract's message is alarmed exactly as always.
TEST_F(AlarmcastE2E, TestDataIsNoAlarmAndDoubtfulQualityIsMarked)
{
    start_ubusd();
    start_publisher({
        breaker_event("rtu1", 1, R"(, "Test": true)"),
        breaker_event("rtu1", 0, R"(, "Test": false)", R"(, "Quality": {"Invalid": true})"),
        breaker_event("", 1),
        breaker_event("rtu1", 0, "", R"(, "Quality": {"Invalid": false, "NotTopical": true})"),
        breaker_event("rtu1", 1, R"(, "Test": true)", R"(, "Quality": {"Invalid": true})"),
    });
    start_alarmcast(kBreakerRule);
    ASSERT_TRUE(wait_for_files(3)) << out() << err();
    ASSERT_TRUE(wait_for_status([](auto &s) { return s["iec_messages"] == 5; })) << err();
    const std::vector<SpoolFile> written = files();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(without_timestamp(written[0].content), "To: +111\n\nINVALID: " + breaker_text(0));
    EXPECT_EQ(without_timestamp(written[1].content), "To: +111\n\n" + breaker_text(1));
    EXPECT_EQ(without_timestamp(written[2].content), "To: +111\n\nNOT TOPICAL: " + breaker_text(0));
    std::map<std::string, long long> values = status();
    EXPECT_EQ(values["iec_test_messages"], 2);
    EXPECT_EQ(values["iec_invalid_points"], 2);
    EXPECT_EQ(values["points_matched"], 3);
    // Every message is printed, test data too.
    EXPECT_EQ(count_of(out(), "\n[iec/data]  "), 5u);
}

// Two stations that both use address 100: a rule that names its station
// (and common address) serves only that station; one that names none serves
// both, as before.
TEST_F(AlarmcastE2E, StationScopedRulesServeOnlyTheirStation)
{
    const std::string package = R"(config alarmcast 'spool'
	option outgoing_path '@SPOOL@/send_sms'

config iec_to_gsm 'north_q1'
	option station 'north'
	option ioa '100'
	option type_id 'M_SP_NA_1'
	option notification_recipient '+111'
	option text_1 'North Q1 closed'

config iec_to_gsm 'south_q1'
	option station 'south'
	option common_address '7'
	option ioa '100'
	option type_id 'M_SP_NA_1'
	option notification_recipient '+222'
	option text_1 'South Q1 closed'

config iec_to_gsm 'any_q1'
	option ioa '100'
	option type_id 'M_SP_NA_1'
	option notification_recipient '+333'
	option text_1 'Q1 closed'
)";
    start_ubusd();
    start_publisher({
        breaker_event("north", 1, R"(, "CommonAddress": 7)"),
        breaker_event("south", 1, R"(, "CommonAddress": 7)"),
        breaker_event("south", 1, R"(, "CommonAddress": 99)"),
    });
    start_alarmcast(package);
    ASSERT_TRUE(wait_for_files(5)) << out() << err();
    ASSERT_TRUE(wait_for_status([](auto &s) { return s["iec_messages"] == 3; })) << err();
    const std::vector<SpoolFile> written = files();
    ASSERT_EQ(written.size(), 5u);
    const char *expected[][2] = {{"+111", "North Q1 closed"},
                                 {"+333", "Q1 closed"},
                                 {"+222", "South Q1 closed"},
                                 {"+333", "Q1 closed"},
                                 {"+333", "Q1 closed"}};
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(without_timestamp(written[i].content),
                  std::string("To: ") + expected[i][0] +
                      "\n\nTimestamp: T, Type Id: M_SP_NA_1, Information Object Address: 100, "
                      "Value: 1, IO Status: " +
                      expected[i][1] + ".");
    // Listed at start after the lines every rule has, and in `config`.
    EXPECT_NE(out().find("\nioa 100\ntype_id M_SP_NA_1\nnotification recipient +222\nstation "
                         "south\ncommon address 7\n"),
              std::string::npos)
        << out();
    EXPECT_NE(out().find("\nioa 100\ntype_id M_SP_NA_1\nnotification recipient +333\n\n"),
              std::string::npos);
    const std::string config = ubus({"call", "alarmcast", "config"});
    EXPECT_NE(config.find("\"station\": \"south\",\n\t\t\t\"common_address\": 7"),
              std::string::npos)
        << config;
}

} // namespace
