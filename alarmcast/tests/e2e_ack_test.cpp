// Acknowledgement by reply SMS end to end: alarmcast as a real process, its
// alerts to a recipient group, replies placed in the incoming folder as
// smstools3 writes them, escalation on a shortened minute, a restart between
// an alert and its escalation, and smsd (testing mode) taking the files.
#include "e2e_fixture.h"
#include "process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{

using testsupport::Child;

// One minute of escalate_after lasts this long in these tests.
constexpr int kMinuteMs = 1000;

const std::string kAckPackage = R"(config alarmcast 'spool'
	option outgoing_path '@SPOOL@/send_sms'
	option incoming_path '@DIR@/incoming'
	option handled_path '@DIR@/acknowledged'
	option alerts_path '@DIR@/state/open_alerts'

config recipient_group 'oncall'
	list number '+4911'
	list number '+4922'

config recipient_group 'shift2'
	list number '+4933'

config iec_to_gsm 'breaker_q1'
	option ioa '100'
	option type_id 'M_SP_NA_1'
	option notification_recipient '@oncall'
	option text_0 'Breaker Q1 open'
	option text_1 'Breaker Q1 closed'
	option acknowledge '1'
	option escalate_after '@AFTER@'
	list escalate_to '@shift2'
)";

std::string breaker_q1(int value)
{
    return iec_message("iec/data", "M_SP_NA_1", "SPONTANEOUS",
                       R"({"Address": 100, "Value": )" + std::to_string(value) + "}");
}

// A received SMS as smsd stores it in its incoming folder.
std::string received_sms(const std::string &from, const std::string &text)
{
    return "From: " + from +
           "\nFrom_SMSC: 491722270333\nSent: 24-03-01 14:06:01\nReceived: 24-03-01 14:06:09\n"
           "Subject: GSM1\nAlphabet: ISO\nUDH: false\n\n" +
           text;
}

class AlarmcastAck : public AlarmcastE2E
{
  protected:
    AlarmcastAck()
    {
        mkdir(incoming_.c_str(), 0755);
        start_ubusd();
    }

    void start(int escalate_after = 3, const std::string &spool = {})
    {
        std::string package = replace_all(kAckPackage, "@AFTER@", std::to_string(escalate_after));
        package = replace_all(package, "@DIR@", dir_.path());
        write_file(conf_ + "/alarmcast",
                   replace_all(package, "@SPOOL@", spool.empty() ? spool_ : spool));
        std::vector<std::string> environment = env();
        environment.push_back("ALARMCAST_MINUTE_MS=" + std::to_string(kMinuteMs));
        alarmcast_ = std::make_unique<Child>(std::vector<std::string>{ALARMCAST_BIN, "-p", conf_},
                                             environment, dir_.file("alarmcast.out"),
                                             dir_.file("alarmcast.err"));
    }

    // Places a reply as smsd does: a file named after the modem in the
    // incoming folder.
    void reply(const std::string &name, const std::string &from, const std::string &text)
    {
        write_file(incoming_ + "/" + name, received_sms(from, text));
    }

    // The texts of the files to `recipient`, without their timestamps (smsd
    // adds header lines of its own to the files it has sent).
    std::vector<std::string> texts_to(const std::string &recipient,
                                      const std::vector<SpoolFile> &files) const
    {
        std::vector<std::string> texts;
        for (const SpoolFile &file : files) {
            const std::size_t end = file.content.find("\n\n");
            const std::string head = "\n" + file.content.substr(0, end) + "\n";
            if (end != std::string::npos &&
                head.find("\nTo: " + recipient + "\n") != std::string::npos)
                texts.push_back(without_timestamp(file.content.substr(end + 2)));
        }
        return texts;
    }
    std::vector<std::string> texts_to(const std::string &recipient) const
    {
        return texts_to(recipient, files());
    }

    std::string incoming_ = dir_.file("incoming");
};

const std::string kAlert =
    "Timestamp: T, Type Id: M_SP_NA_1, Information Object Address: 100, Value: 0, IO Status: "
    "Breaker Q1 open. Ack: 1";

TEST_F(AlarmcastAck, NoReplyEscalatesOnceAndOddRepliesChangeNothing)
{
    start_publisher({breaker_q1(0)});
    start(3);
    ASSERT_TRUE(wait_for_files(2)) << err();
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(texts_to("+4911"), std::vector<std::string>{kAlert});
    EXPECT_EQ(texts_to("+4922"), std::vector<std::string>{kAlert});
    // Replies that change nothing: a wrong reference, a stranger, an odd
    // text, a file that is no received SMS.
    reply("GSM1.aaaaaa", "4911", "ACK 2");
    reply("GSM1.bbbbbb", "4955", "ACK 1");
    reply("GSM1.cccccc", "4922", "Who is on call?");
    write_file(incoming_ + "/GSM1.dddddd", "ACK 1");
    ASSERT_TRUE(wait_for_files(3, 10000)) << out() << err();
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_GE(waited, 2.5);
    EXPECT_EQ(texts_to("+4933"), std::vector<std::string>{"Escalation 1: " + kAlert});
    // Each step once.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * kMinuteMs));
    EXPECT_EQ(files().size(), 3u);
    ASSERT_TRUE(wait_for_status([](auto &v) { return v["not_an_ack"] == 1; }));
    std::map<std::string, long long> values = status();
    EXPECT_EQ(values["unknown_reference"], 1);
    EXPECT_EQ(values["stranger"], 1);
    EXPECT_EQ(values["unreadable"], 1);
    EXPECT_EQ(values["escalations"], 1);
    EXPECT_EQ(values["open"], 1);
    // What it did not understand stays where an operator reads it.
    EXPECT_EQ(dir_entries(incoming_).size(), 4u);
    const std::string config = ubus({"call", "alarmcast", "config"});
    EXPECT_NE(config.find("\"recipient_groups\""), std::string::npos) << config;
    EXPECT_NE(config.find("\"ack_word\": \"ACK\""), std::string::npos) << config;
    EXPECT_NE(out().find("\nRecipient group oncall: +4911,+4922\n"), std::string::npos) << out();
    const std::string alerts = ubus({"call", "alarmcast", "alerts"});
    EXPECT_NE(alerts.find("\"ref\": 1"), std::string::npos) << alerts;
    EXPECT_NE(alerts.find("\"+4933\""), std::string::npos) << alerts;
    // The control room acknowledges over ubus: everyone alerted hears it.
    int status_code = -1;
    ubus({"call", "alarmcast", "ack", R"({"ref": 2})"}, &status_code);
    EXPECT_NE(status_code, 0);
    const std::string acked =
        ubus({"call", "alarmcast", "ack", R"({"ref": 1, "by": "control"})"}, &status_code);
    EXPECT_EQ(status_code, 0) << acked;
    ASSERT_TRUE(wait_for_files(6)) << err();
    for (const char *number : {"+4911", "+4922", "+4933"})
        EXPECT_EQ(texts_to(number).back(), "Alert 1 acknowledged by control.") << number;
    EXPECT_EQ(ubus({"call", "alarmcast", "alerts"}).find("\"ref\""), std::string::npos);
    stop_cleanly();
}

TEST_F(AlarmcastAck, RestartBetweenSendAndEscalationEscalatesOnceOnTime)
{
    start_publisher({breaker_q1(1)});
    start(4);
    ASSERT_TRUE(wait_for_files(2)) << err();
    const auto sent = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop_cleanly();
    start(4);
    ASSERT_TRUE(wait_for_output("Open alerts kept from the last run: 1")) << out() << err();
    ASSERT_TRUE(wait_for_files(3, 10000)) << out() << err();
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_GE(waited, 3.5);
    EXPECT_LT(waited, 6.5);
    EXPECT_EQ(texts_to("+4933").size(), 1u);
    // Once more after the step: no second escalation.
    stop_cleanly();
    start(4);
    ASSERT_TRUE(wait_for_output("Open alerts kept from the last run: 1", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(6 * kMinuteMs));
    EXPECT_EQ(files().size(), 3u);
    stop_cleanly();
}

// The whole cycle with smstools3 taking the files: the alert reaches every
// member of @oncall, a reply acknowledges it, the confirmation goes out and
// the escalation never does.
TEST_F(AlarmcastAck, CorrectReplyAcknowledgesThroughSmsd)
{
    if (access(SMSD_BIN, X_OK) != 0)
        GTEST_SKIP() << SMSD_BIN << " is not installed (Debian package smstools)";
    const std::string smsd = dir_.file("smsd");
    Child harness({SMSD_HARNESS, "start", smsd, "--modems", "4"}, {}, dir_.file("harness.out"),
                  dir_.file("harness.out"), false);
    ASSERT_EQ(harness.wait(30000), 0) << read_file(dir_.file("harness.out"));
    struct StopSmsd {
        std::string folder, out;
        ~StopSmsd() { Child({SMSD_HARNESS, "stop", folder}, {}, out, out, false).wait(20000); }
    } stop_smsd{smsd, dir_.file("harness.out")};
    incoming_ = smsd + "/incoming";

    start_publisher({breaker_q1(0)});
    // replies in smsd's own incoming folder
    std::string package = replace_all(kAckPackage, "@DIR@/incoming", incoming_);
    package = replace_all(package, "@AFTER@", "4");
    package = replace_all(package, "@DIR@", dir_.path());
    write_file(conf_ + "/alarmcast", replace_all(package, "@SPOOL@", smsd + "/outgoing"));
    std::vector<std::string> environment = env();
    environment.push_back("ALARMCAST_MINUTE_MS=" + std::to_string(kMinuteMs));
    alarmcast_ =
        std::make_unique<Child>(std::vector<std::string>{ALARMCAST_BIN, "-p", conf_}, environment,
                                dir_.file("alarmcast.out"), dir_.file("alarmcast.err"));
    ASSERT_TRUE(wait_until([&] { return count_of(out(), "SMS file is created") >= 2; }, 30000))
        << err();
    reply("GSM1.Xq3zT1", "4922", "Ack 1\n");
    ASSERT_TRUE(wait_for_output("Alert 1 acknowledged by +4922")) << out() << err();
    // The line is printed when the reply is taken; the file is moved after.
    EXPECT_TRUE(wait_until([&] { return dir_entries(incoming_).empty(); }, 10000))
        << dir_entries(incoming_).size() << err();
    EXPECT_EQ(dir_entries(dir_.file("acknowledged")).size(), 1u);
    ASSERT_TRUE(wait_until([&] { return spool_files(smsd + "/sent").size() == 4; }, 90000))
        << read_file(smsd + "/smsd.log");
    // Past the escalation time: nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kMinuteMs));
    const std::vector<SpoolFile> sent = spool_files(smsd + "/sent");
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_TRUE(spool_files(smsd + "/outgoing").empty());
    EXPECT_TRUE(dir_entries(smsd + "/failed").empty());
    EXPECT_EQ(texts_to("+4911", sent),
              (std::vector<std::string>{kAlert, "Alert 1 acknowledged by +4922."}));
    EXPECT_EQ(texts_to("+4922", sent),
              (std::vector<std::string>{kAlert, "Alert 1 acknowledged by +4922."}));
    EXPECT_TRUE(texts_to("+4933", sent).empty());
    std::map<std::string, long long> values = status();
    EXPECT_EQ(values["acknowledged"], 1);
    EXPECT_EQ(values["escalations"], 0);
    EXPECT_EQ(values["open"], 0);
    stop_cleanly();
}

} // namespace
