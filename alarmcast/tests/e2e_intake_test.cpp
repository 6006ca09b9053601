// alarmcast end to end under load and odd input: floods, mis-framed
// messages, oversized frames, spool outages, clean stops, and the counters of
// `ubus call alarmcast status` that make every loss visible.
#include "e2e_fixture.h"

#include "daemonkit/platform.h"

#include <signal.h>
#include <sys/mount.h>

#include <set>
#include <sstream>
#include <thread>

namespace
{

// One rule, one recipient: every published event is exactly one alert.
const std::string kOneRecipient = R"(config alarmcast 'spool'
	option outgoing_path '@SPOOL@/send_sms'
	option queue_limit '@LIMIT@'
	option sent_path '@SPOOL@/../sent'
	option failed_path '@SPOOL@/../failed'

)" + isolator_q2_rule("101", "+333");

class AlarmcastIntake : public AlarmcastE2E
{
  protected:
    void start_with_limit(long limit)
    {
        start_alarmcast(replace_all(kOneRecipient, "@LIMIT@", std::to_string(limit)));
        ASSERT_TRUE(wait_for_output("\nnotification recipient +333\n")) << err();
        ASSERT_TRUE(wait_for_status([](auto &s) { return s.count("queue_limit") > 0; })) << err();
    }

    // The daemon's last output line.
    std::string last_line() const
    {
        std::string text = out();
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }
};

struct FloodCase {
    const char *name;
    int published;
    long limit;
};

class FloodTest : public AlarmcastIntake, public testing::WithParamInterface<FloodCase>
{
};

// A publisher faster than the spool: every event is either written once or
// counted as dropped, and with a bound large enough nothing is dropped. The
// backlog is written at the stop, without the pauses.
TEST_P(FloodTest, EveryEventIsWrittenOnceOrCountedAsDropped)
{
    const FloodCase &c = GetParam();
    start_ubusd();
    std::vector<std::string> messages;
    for (int i = 0; i < c.published; ++i)
        messages.push_back(isolator_point(i % 4));
    start_publisher(messages, 0, {"-H", "0", "-q"});
    start_with_limit(c.limit);
    std::map<std::string, long long> values;
    ASSERT_TRUE(wait_for_status(
        [&](auto &s) {
            values = s;
            return s["iec_messages"] == c.published;
        },
        120000))
        << values["iec_messages"];
    const long long dropped = values["alerts_dropped"];
    EXPECT_EQ(values["points_matched"], c.published);
    EXPECT_EQ(values["files_written"] + values["queue_length"] + dropped, c.published);
    EXPECT_EQ(values["queue_limit"], c.limit);
    EXPECT_LE(values["queue_high_water"], c.limit);
    if (c.limit >= c.published) {
        EXPECT_EQ(dropped, 0);
    } else {
        EXPECT_GE(dropped, c.published - c.limit - 100);
        // One line when dropping started, one summary at the latest at the stop.
        EXPECT_EQ(count_of(err(), "Alert queue full"), 1u) << err();
    }
    stop_cleanly();
    EXPECT_EQ(static_cast<long long>(files().size()) + dropped, c.published);
    EXPECT_EQ(last_line().find("Stopped: "), 0u) << last_line();
    EXPECT_NE(last_line().find(", 0 could not be written"), std::string::npos) << last_line();
    if (c.limit < c.published) {
        EXPECT_EQ(count_of(err(), "Alert queue has room again: "), 1u) << err();
    }
    // Every written file is one of the published alerts, each once.
    for (const SpoolFile &file : files())
        ASSERT_EQ(file.content.rfind("To: +333\n\nTimestamp: ", 0), 0u) << file.content;
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodTest,
                         testing::Values(FloodCase{"bounded", 3000, 1000},
                                         FloodCase{"large_bound", 3000, 5000}),
                         [](const auto &info) { return std::string(info.param.name); });

// A message that is not exactly topic + payload is discarded whole, with one
// line; every valid message after it is served.
TEST_F(AlarmcastIntake, MisframedMessagesCostNoValidAlert)
{
    start_ubusd();
    const std::string ten =
        R"({"frames": ["iec/data", "b", "c", "d", "e", "f", "g", "h", "i", "j"]})";
    start_publisher({isolator_point(0), R"({"frames": ["iec/data stray"]})", isolator_point(1),
                     R"({"frames": ["iec/data", "{}", "third"]})", isolator_point(2), ten,
                     isolator_point(3)});
    start_with_limit(100);
    ASSERT_TRUE(wait_for_files(4)) << out();
    const std::vector<SpoolFile> written = files();
    const char *texts[] = {"intermediate", "open", "closed", "faulty"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NE(written[i].content.find(std::string("IO Status: Isolator Q2 ") + texts[i] + "."),
                  std::string::npos)
            << written[i].content;
    for (const int frames : {1, 3, 10})
        EXPECT_EQ(count_of(err(), "\nIEC subscriber: discarded a message of " +
                                      std::to_string(frames) +
                                      (frames == 1 ? " frame" : " frames") +
                                      " (expected topic and payload)\n"),
                  1u)
            << err();
    std::map<std::string, long long> values = status();
    EXPECT_EQ(values["iec_messages"], 7);
    EXPECT_EQ(values["iec_misframed"], 3);
    EXPECT_EQ(values["iec_malformed"], 0);
}

// A huge frame is refused by ZeroMQ instead of being held in memory; the
// publisher is reconnected and later messages are served.
TEST_F(AlarmcastIntake, OversizedFrameCostsNoMemory)
{
    if (const char *emulator = std::getenv("TEST_EMULATOR"); emulator && *emulator)
        GTEST_SKIP() << "the emulator's own memory hides the daemon's";
    start_ubusd();
    start_publisher({raw_message(std::string(24 << 20, 'x')), isolator_point(1), isolator_point(2)},
                    1500);
    start_with_limit(100);
    const long before = memory_kib("VmHWM");
    ASSERT_TRUE(wait_for_files(1, 30000)) << out();
    EXPECT_LT(memory_kib("VmHWM") - before, 12 * 1024);
}

struct OutageCase {
    const char *name;
    bool needs_mount; // a tmpfs of our own, which only root can mount
};

class SpoolOutageTest : public AlarmcastIntake, public testing::WithParamInterface<OutageCase>
{
  protected:
    ~SpoolOutageTest() override
    {
        if (mounted_)
            umount2(spool_.c_str(), MNT_DETACH);
    }

    bool mount_spool(const char *options)
    {
        mounted_ = mount("alarmcast-test", spool_.c_str(), "tmpfs", 0, options) == 0;
        return mounted_;
    }

    bool mounted_ = false;
};

// While the spool cannot be written the alerts stay queued and the reason is
// printed once; after the repair each goes out once, in order.
TEST_P(SpoolOutageTest, AlertsWaitForTheRepairAndGoOutInOrder)
{
    const std::string outage = GetParam().name;
    if (GetParam().needs_mount && (geteuid() != 0 || !mount_spool("size=64k")))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string filler = spool_ + "/.filler";
    if (outage == "missing")
        rmdir(spool_.c_str());
    else if (outage == "read_only")
        mount(nullptr, spool_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    else if (outage == "full")
        write_file(filler, std::string(64 << 10, 'f'));

    start_ubusd();
    start_publisher({isolator_point(0), isolator_point(1), isolator_point(2), isolator_point(3),
                     isolator_point(0)},
                    20);
    start_with_limit(100);
    ASSERT_TRUE(wait_for_status([](auto &s) {
        return s["iec_messages"] == 5 && s["write_failures"] >= 3;
    })) << err();
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(count_of(err(), "Spool write failed ("), 1u) << err();
    // The Modbus poller, which finds no service here, records its own error
    // every second: the recovery is compared with the errors of the outage.
    const long long outage_error_time = status()["last_error_time"];
    EXPECT_NE(outage_error_time, 0);

    if (outage == "missing")
        mkdir(spool_.c_str(), 0755);
    else if (outage == "read_only")
        mount(nullptr, spool_.c_str(), nullptr, MS_REMOUNT, nullptr);
    else if (outage == "full")
        unlink(filler.c_str());
    ASSERT_TRUE(wait_for_files(5, 15000)) << out() << err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<SpoolFile> written = files();
    ASSERT_EQ(written.size(), 5u);
    const char *texts[] = {"intermediate", "open", "closed", "faulty", "intermediate"};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NE(written[i].content.find(std::string("Isolator Q2 ") + texts[i] + "."),
                  std::string::npos)
            << i;
    EXPECT_EQ(count_of(err(), "\nSpool writable again after "), 1u);
    const std::map<std::string, long long> values = status();
    EXPECT_GE(values.at("last_recovery_time"), outage_error_time);
    EXPECT_GT(values.at("last_error_time"), 0);
    EXPECT_EQ(count_of(err(), "Spool write failed ("), 1u);
    // No hidden file left (the last one goes just after its final name came).
    EXPECT_TRUE(wait_until([&] { return dir_entries(spool_).size() == 5u; }, 10000))
        << dir_entries(spool_).size() << " entries";
}

INSTANTIATE_TEST_SUITE_P(Outages, SpoolOutageTest,
                         testing::Values(OutageCase{"missing", false},
                                         OutageCase{"read_only", true}, OutageCase{"full", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The counters move as the daemon works, seen through our broker and tool;
// the test method runs a rule's whole chain to the spool.
TEST_F(AlarmcastIntake, StatusCountsWhatHappenedAndTestAlertsTakeTheRealPath)
{
    start_ubusd();
    add_reply(R"({"message": {"Device_ID": "PLC-1", "Notification_Recipient": "+1,+2"}})");
    add_reply(R"({"message": "no json"})");
    add_reply("{}");
    start_modbus_data();
    start_publisher({isolator_point(1), raw_message("no json"), isolator_point(2)});
    // smsd has already sent one of ours and failed one; others are not ours.
    mkdir(dir_.file("sent").c_str(), 0755);
    mkdir(dir_.file("failed").c_str(), 0755);
    write_file(dir_.file("sent/send_sms1700000000000"), "x");
    write_file(dir_.file("sent/other1700000000000"), "x");
    write_file(dir_.file("failed/send_sms1700000000001"), "x");
    start_with_limit(50);
    ASSERT_TRUE(wait_for_files(4)) << out() << err();
    std::map<std::string, long long> values;
    ASSERT_TRUE(wait_for_status([&](auto &s) {
        values = s;
        return s["files_written"] == 4 && s["modbus_malformed"] == 2;
    })) << values["files_written"];
    EXPECT_EQ(values["iec_messages"], 3);
    EXPECT_EQ(values["iec_malformed"], 1);
    EXPECT_EQ(values["points_matched"], 2);
    EXPECT_EQ(values["modbus_notifications"], 2);
    EXPECT_GE(values["modbus_polls"], 3);
    EXPECT_EQ(values["alerts_dropped"], 0);
    EXPECT_EQ(values["write_failures"], 0);
    EXPECT_EQ(values["queue_length"], 0);
    EXPECT_EQ(values["queue_limit"], 50);
    EXPECT_GE(values["queue_high_water"], 1);
    EXPECT_EQ(values["smsd_sent"], 1);
    EXPECT_EQ(values["smsd_failed"], 1);
    EXPECT_EQ(values["test_alerts"], 0);
    EXPECT_EQ(values["last_error_time"], 0);
    EXPECT_GT(values["started"], 1700000000);

    int result = -1;
    const std::string reply = ubus(
        {"call", "alarmcast", "test_alert", R"({"rule": "isolator_q2", "value": 3})"}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(reply.find("\"alerts_queued\": 1"), std::string::npos) << reply;
    ASSERT_TRUE(wait_for_files(5)) << out();
    // The SMS says it is a test; the rest is the real alert.
    EXPECT_EQ(without_timestamp(files()[4].content),
              "To: +333\n\nTEST: Timestamp: T, Type Id: M_DP_NA_1, Information Object Address: "
              "101, Value: 3, IO Status: Isolator Q2 faulty.");
    EXPECT_EQ(status()["test_alerts"], 1);
    EXPECT_NE(out().find("\nTest alert: rule isolator_q2, value 3\n"), std::string::npos);

    // What no real event could do is refused with its ubus status (the tool
    // exits with 256 minus it) and a reason; nothing is queued.
    const struct {
        const char *message;
        int status;
        const char *reason;
    } refusals[] = {
        {R"({"rule": "nope", "value": 1})", UBUS_STATUS_NOT_FOUND,
         "test_alert refused: no rule 'nope' (ubus call alarmcast config lists the rules)\n"},
        {R"({"value": 1})", UBUS_STATUS_INVALID_ARGUMENT,
         "test_alert refused: it needs \"rule\" (a text) and \"value\" (a number)\n"},
        {R"({"rule": "isolator_q2", "value": 4})", UBUS_STATUS_INVALID_ARGUMENT,
         "test_alert refused: rule 'isolator_q2': a point of type M_DP_NA_1 cannot carry the "
         "value 4\n"},
        {R"({"rule": "isolator_q2", "value": -1})", UBUS_STATUS_INVALID_ARGUMENT,
         "test_alert refused: rule 'isolator_q2': a point of type M_DP_NA_1 cannot carry the "
         "value -1\n"},
    };
    for (const auto &refusal : refusals) {
        const std::string before = err();
        ubus({"call", "alarmcast", "test_alert", refusal.message}, &result);
        EXPECT_EQ(result, 256 - refusal.status) << refusal.message;
        EXPECT_EQ(err().substr(before.size()), refusal.reason);
    }
    EXPECT_EQ(status()["test_alerts"], 1);
    EXPECT_EQ(files().size(), 5u);
}

// SIGTERM while a notification for many recipients is being written: the
// rest goes out without the pauses, well within procd's 5 seconds. 130
// recipients of three digits fill the 519 characters of a list that count;
// written with pauses they would hold the stop for 13 s.
TEST_F(AlarmcastIntake, StopFinishesAModbusNotificationWithoutPauses)
{
    start_ubusd();
    std::string recipients;
    for (int i = 0; i < 130; ++i)
        recipients += (i ? "," : "") + std::to_string(100 + i);
    add_reply(R"({"message": {"Device_ID": "PLC-1", "Notification_Recipient": ")" + recipients +
              "\"}}");
    start_modbus_data();
    start_with_limit(100);
    ASSERT_TRUE(wait_for_files(3)) << out() << err();
    stop_cleanly();
    EXPECT_EQ(files().size(), 130u);
    EXPECT_NE(last_line().find(", 0 could not be written"), std::string::npos) << last_line();
}

// The real consumer of the spool: smstools3's smsd in its testing mode takes
// every file of a burst, encodes it for the number and text we wrote, and
// moves it to its sent directory; the status counts them there.
TEST_F(AlarmcastIntake, SmsdSendsEveryFileOfABurst)
{
    if (access(SMSD_BIN, X_OK) != 0)
        GTEST_SKIP() << SMSD_BIN << " is not installed (Debian package smstools)";
    const std::string smsd = dir_.file("smsd");
    Child harness({SMSD_HARNESS, "start", smsd, "--modems", "4"}, {}, dir_.file("harness.out"),
                  dir_.file("harness.err"), false);
    ASSERT_EQ(harness.wait(20000), 0) << read_file(dir_.file("harness.err"));
    struct StopSmsd {
        std::string folder, out;
        ~StopSmsd() { Child({SMSD_HARNESS, "stop", folder}, {}, out, out, false).wait(20000); }
    } stop_smsd{smsd, dir_.file("harness.out")};

    start_ubusd();
    start_publisher({isolator_point(0), isolator_point(1), isolator_point(2), isolator_point(3)});
    std::string package = replace_all(kOneRecipient, "@LIMIT@", "100");
    package = replace_all(package, "'+333'", "'+4912345678'");
    package = replace_all(package, "@SPOOL@/..", smsd);
    start_alarmcast(replace_all(package, "@SPOOL@", smsd + "/outgoing"));
    ASSERT_TRUE(wait_until([&] { return spool_files(smsd + "/sent").size() == 4; }, 90000))
        << read_file(smsd + "/smsd.log");
    EXPECT_TRUE(dir_entries(smsd + "/failed").empty());
    EXPECT_TRUE(dir_entries(smsd + "/outgoing").empty());

    // Each PDU carries the number and the alert text of one file.
    Child decode({SMSD_HARNESS, "pdus", smsd}, {}, dir_.file("pdus"), dir_.file("pdus.err"), false);
    ASSERT_EQ(decode.wait(20000), 0) << read_file(dir_.file("pdus.err"));
    std::set<std::string> sent, encoded;
    for (const SpoolFile &file : spool_files(smsd + "/sent"))
        sent.insert("+4912345678\t" + file.content.substr(file.content.find("\n\n") + 2));
    std::istringstream lines(read_file(dir_.file("pdus")));
    for (std::string line; std::getline(lines, line);)
        encoded.insert(line);
    EXPECT_EQ(encoded, sent);
    EXPECT_EQ(encoded.size(), 4u);

    std::map<std::string, long long> values = status();
    EXPECT_EQ(values["smsd_sent"], 4);
    EXPECT_EQ(values["smsd_failed"], 0);
}

} // namespace
