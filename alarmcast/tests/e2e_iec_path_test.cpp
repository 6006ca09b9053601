// alarmcast's IEC path end to end with what a publisher tells beyond type,
// address and value: test data, doubtful quality, stations that share
// addresses. The publisher, our ubusd and the daemon run as real processes.
#include "e2e_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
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

// A status value that ubus prints as true or false.
bool status_flag(const std::string &status, const std::string &name)
{
    return status.find("\"" + name + "\": true") != std::string::npos;
}

// The configured endpoint is where alarmcast subscribes; a publisher
// elsewhere is reported once, within the grace time (shortened here), and in
// the status; its arrival and its loss each once more.
TEST_F(AlarmcastE2E, MissingPublisherIsReportedOnceAndInTheStatus)
{
    const std::string endpoint = "ipc://" + dir_.file("iec.pub");
    extra_env_ = {"ALARMCAST_PUBLISHER_GRACE_MS=1500"};
    start_ubusd();
    start_alarmcast(kBreakerRule + "\nconfig alarmcast 'iec'\n\toption iec_endpoint '" + endpoint +
                    "'\n");
    const std::string never = "\nIEC subscriber: no publisher has connected to " + endpoint +
                              " within 1 second of the start\n";
    ASSERT_TRUE(wait_until([&] { return err().find(never) != std::string::npos; }, 20000)) << err();
    EXPECT_NE(out().find("\nIEC publisher endpoint is " + endpoint + "\n"), std::string::npos);
    std::string reply = ubus({"call", "alarmcast", "status"});
    EXPECT_NE(reply.find("\"endpoint\": \"" + endpoint + "\""), std::string::npos) << reply;
    EXPECT_FALSE(status_flag(reply, "connected")) << reply;
    EXPECT_NE(reply.find("IEC subscriber: no publisher has connected"), std::string::npos);
    EXPECT_NE(ubus({"call", "alarmcast", "config"}).find("\"iec_endpoint\": \"" + endpoint),
              std::string::npos);

    // The publisher at the configured endpoint (not the test variable's).
    // It stays for 3 s between its two messages.
    start_publisher({breaker_event("rtu1", 1), breaker_event("rtu1", 0)}, 3000, {"-e", endpoint});
    ASSERT_TRUE(wait_for_files(1)) << out() << err();
    ASSERT_TRUE(wait_until(
        [&] {
            return err().find("connected to " + endpoint + " again after") != std::string::npos;
        },
        20000))
        << err();
    EXPECT_TRUE(status_flag(ubus({"call", "alarmcast", "status"}), "connected"));
    // It ends after its linger: gone, once, then nothing more.
    ASSERT_TRUE(wait_until(
        [&] {
            return err().find("the publisher at " + endpoint + " has been gone for 1 second") !=
                   std::string::npos;
        },
        30000))
        << err();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(count_of(err(), "IEC subscriber: no publisher"), 1u) << err();
    EXPECT_EQ(count_of(err(), "has been gone for"), 1u) << err();
    reply = ubus({"call", "alarmcast", "status"});
    EXPECT_FALSE(status_flag(reply, "connected")) << reply;
    EXPECT_NE(reply.find("\"connects\": 1,"), std::string::npos) << reply;
}

// The publisher numbers each station's messages: a step of more than one is
// counted as a gap of that station; a drop back to 1 is a restart.
TEST_F(AlarmcastE2E, GapsInAStationsSequenceAreCounted)
{
    auto numbered = [](const std::string &station, int seq) {
        return data_message(R"({"station": ")" + station + R"(", "seq": )" + std::to_string(seq) +
                            R"(, "asdu": {"TypeId": "M_SP_NA_1", "COT": "PERIODIC"}, "ioas": []})");
    };
    auto link = [](int seq, const char *state) {
        return R"({"topic": "iec/link", "payload": {"station": "north", "seq": )" +
               std::to_string(seq) + R"(, "link": ")" + state + R"("}})";
    };
    start_ubusd();
    start_publisher({numbered("north", 1), numbered("south", 1), link(2, "down"),
                     numbered("north", 5), link(6, "up"), numbered("south", 2),
                     numbered("north", 1)});
    start_alarmcast(kBreakerRule);
    ASSERT_TRUE(wait_for_status([](auto &s) { return s["iec_messages"] == 7; })) << err();
    const std::string reply = ubus({"call", "alarmcast", "status"});
    EXPECT_NE(reply.find(R"("iec_gaps": 1,)"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("iec_link_reports": 2,)"), std::string::npos) << reply;
    const std::size_t north = reply.find("\"north\": {");
    const std::size_t south = reply.find("\"south\": {");
    ASSERT_NE(north, std::string::npos) << reply;
    ASSERT_NE(south, std::string::npos) << reply;
    const std::string north_part = reply.substr(north, south - north);
    for (const char *member : {R"("messages": 5,)", R"("gaps": 1,)", R"("missed": 2,)",
                               R"("restarts": 1,)", R"("link": "up",)"})
        EXPECT_NE(north_part.find(member), std::string::npos) << member << "\n" << reply;
    EXPECT_NE(reply.find(R"("gaps": 0,)", south), std::string::npos) << reply;
    // Link reports are printed like every message.
    EXPECT_NE(out().find("\n[iec/link]  {"), std::string::npos);
}

// A station down for longer than its rule's delay gives one "lost" SMS and,
// when it is back, one "restored"; one back inside the delay gives none.
TEST_F(AlarmcastE2E, LinkRulesSendLostAndRestoredOnlyPastTheDelay)
{
    auto link = [](const std::string &station, int seq, const char *state) {
        return R"({"topic": "iec/link", "payload": {"station": ")" + station + R"(", "seq": )" +
               std::to_string(seq) + R"(, "link": ")" + state + R"(", "reason": "t1"}})";
    };
    const std::string package = kBreakerRule + R"(
config iec_link 'rtu1_link'
	option station 'rtu1'
	option notification_recipient '+444'
	option text_lost 'RTU 1 lost'
	option text_restored 'RTU 1 back'
	option delay '1'

config iec_link 'rtu2_link'
	option station 'rtu2'
	option notification_recipient '+555'
	option delay '5'
)";
    start_ubusd();
    // 1.75 s apart: rtu1 down for 3.5 s, rtu2 for 3.5 s. The durations are
    // taken when alarmcast receives the reports, which may each come late by
    // a different amount: half a second from a whole one either way keeps
    // "3 seconds" the one right text.
    start_publisher({link("rtu1", 1, "down"), link("rtu2", 1, "down"), link("rtu1", 2, "up"),
                     link("rtu2", 2, "up")},
                    1750);
    start_alarmcast(package);
    ASSERT_TRUE(wait_for_files(2)) << out() << err();
    ASSERT_TRUE(wait_for_status([](auto &s) { return s["iec_link_reports"] == 4; })) << err();
    // rtu2's delay would have run out 5 s after its down.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const std::vector<SpoolFile> written = files();
    ASSERT_EQ(written.size(), 2u) << out();
    EXPECT_EQ(
        without_timestamp(written[0].content),
        "To: +444\n\nTimestamp: T, Station: rtu1, Link Status: RTU 1 lost for 1 second (t1).");
    EXPECT_EQ(without_timestamp(written[1].content),
              "To: +444\n\nTimestamp: T, Station: rtu1, Link Status: RTU 1 back after 3 seconds.");
    EXPECT_EQ(status()["iec_link_alerts"], 2);
    EXPECT_NE(out().find("\nIEC link rule rtu1_link: station rtu1, after 1 s, to +444\n"),
              std::string::npos)
        << out();
    const std::string config = ubus({"call", "alarmcast", "config"});
    EXPECT_NE(config.find("\"text_lost\": \"Communication lost\""), std::string::npos) << config;
}

} // namespace
