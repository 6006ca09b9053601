// alarmcast end to end: the daemon, our ubusd on a private socket, the
// modbus_data service and the IEC publisher run as real processes.
#include "e2e_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace
{

using testsupport::Child;
using testsupport::RunResult;

// Runs alarmcast alone with `args`; for the cases that end at once.
RunResult run_alone(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    TempDir dir;
    std::vector<std::string> argv{ALARMCAST_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(dir, argv, env);
}

// Help and option errors: cmdline/tests/daemon_cli_test.cpp, for both daemons.

TEST_F(AlarmcastE2E, WithoutBrokerListsConfigurationAndExits255)
{
    start_alarmcast();
    EXPECT_EQ(alarmcast_->wait(30000), 255);
    EXPECT_EQ(err(), "Failed to connect to ubus\n");
    EXPECT_EQ(out(), "path: " + conf_ + "\n" + R"(
Outgoing path is )" + spool_ +
                         R"(/send_sms

ioa 100
type_id M_SP_NA_1
notification recipient +111,+222

ioa 101
type_id M_DP_NA_1
notification recipient +333
)");
}

TEST_F(AlarmcastE2E, WithoutPathOptionNoPathLineIsPrinted)
{
    const RunResult result = run_alone({"ignored", "arguments"}, env());
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out.find("path: "), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "Failed to connect to ubus\n");
}

TEST_F(AlarmcastE2E, MissingPackageIsReportedAndTheDaemonRuns)
{
    start_ubusd();
    alarmcast_ =
        std::make_unique<Child>(std::vector<std::string>{ALARMCAST_BIN, "--path=" + conf_}, env(),
                                dir_.file("alarmcast.out"), dir_.file("alarmcast.err"));
    EXPECT_TRUE(wait_for_output("Error getting configuration file"));
    // The Modbus poller reports the missing service once the event loop runs.
    EXPECT_TRUE(wait_until([&] { return !err().empty(); }, 20000));
    EXPECT_TRUE(alarmcast_->running());
    EXPECT_EQ(out(), "path: " + conf_ + "\nError getting configuration file");
    // SIGTERM ends the event loop; the daemon frees its connection and
    // exits with status 0.
    EXPECT_EQ(alarmcast_->stop(SIGTERM), 0);
}

TEST_F(AlarmcastE2E, SpontaneousObjectsBecomeSmsFilesInOrder)
{
    start_ubusd();
    start_publisher({
        iec_message("iec/data", "M_SP_NA_1", "SPONTANEOUS",
                    R"({"Address": 100, "Value": 1}, {"Address": 101, "Value": 3})"),
        iec_message("iec/data", "M_DP_NA_1", "SPONTANEOUS",
                    R"({"Address": 101, "Value": 3}, {"Address": 100, "Value": 1})"),
        iec_message("iec/data", "M_SP_NA_1", "INTERROGATED_BY_STATION",
                    R"({"Address": 100, "Value": 0})"),
        iec_message("iec/dat", "M_SP_NA_1", "SPONTANEOUS", R"({"Address": 100, "Value": 0})"),
        iec_message("other", "M_SP_NA_1", "SPONTANEOUS", R"({"Address": 100, "Value": 0})"),
        raw_message("this is no JSON"),
        iec_message("iec/data/extra", "M_SP_NA_1", "SPONTANEOUS",
                    R"({"Address": 100, "Value": 0})"),
    });
    start_alarmcast();
    ASSERT_TRUE(wait_for_files(5)) << out() << err();
    ASSERT_TRUE(wait_for_output("[iec/data/extra]"));
    const std::vector<SpoolFile> written = files();
    ASSERT_EQ(written.size(), 5u);
    const char *expected[] = {
        "To: +111\n\nTimestamp: T, Type Id: M_SP_NA_1, Information Object Address: 100, "
        "Value: 1, IO Status: Breaker Q1 closed.",
        "To: +222\n\nTimestamp: T, Type Id: M_SP_NA_1, Information Object Address: 100, "
        "Value: 1, IO Status: Breaker Q1 closed.",
        "To: +333\n\nTimestamp: T, Type Id: M_DP_NA_1, Information Object Address: 101, "
        "Value: 3, IO Status: Isolator Q2 faulty.",
        "To: +111\n\nTimestamp: T, Type Id: M_SP_NA_1, Information Object Address: 100, "
        "Value: 0, IO Status: Breaker Q1 open.",
        "To: +222\n\nTimestamp: T, Type Id: M_SP_NA_1, Information Object Address: 100, "
        "Value: 0, IO Status: Breaker Q1 open.",
    };
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(without_timestamp(written[i].content), expected[i]);
        EXPECT_EQ(written[i].name.rfind("send_sms", 0), 0u);
        if (i > 0) {
            EXPECT_GE(written[i].millis - written[i - 1].millis, 100);
        }
    }
    const std::string output = out();
    EXPECT_NE(output.find("\n[iec/data]  this is no JSON\n"), std::string::npos);
    EXPECT_EQ(output.find("[iec/dat]"), std::string::npos);
    EXPECT_EQ(output.find("[other]"), std::string::npos);
    EXPECT_EQ(count_of(output, "\n SMS file is created \n"), 5u);
    EXPECT_TRUE(alarmcast_->running());
}

// A payload of exactly `size` bytes that is a spontaneous object 100 = 1 as
// long as it is whole.
std::string padded_payload(std::size_t size)
{
    const std::string head =
        R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS"}, "ioas": [{"Address": 100, )"
        R"("Value": 1}], "pad": ")";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(AlarmcastE2E, PayloadOf102399BytesIsWholeAndOneMoreByteIsCut)
{
    start_ubusd();
    const std::string whole = padded_payload(102399), cut = padded_payload(102400);
    start_publisher({raw_message(cut), raw_message(whole)});
    start_alarmcast();
    ASSERT_TRUE(wait_until([&] { return count_of(out(), "\n[iec/data]  ") == 2; }, 30000));
    ASSERT_TRUE(wait_for_files(2));
    const std::string output = out();
    // The cut payload is printed with its first 102399 bytes and matches
    // nothing; the whole one gives the two files.
    EXPECT_NE(output.find("\n[iec/data]  " + cut.substr(0, 102399) + "\n"), std::string::npos);
    EXPECT_NE(output.find("\n[iec/data]  " + whole + "\n"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(files().size(), 2u);
}

// The subscriber thread receives into a 100 KiB buffer. It must not live on
// the thread's stack: musl gives threads about 128 KiB. glibc sizes thread
// stacks by the stack limit, so a limit of 100 KiB shows the fault.
TEST_F(AlarmcastE2E, FullSizePayloadOnASmallThreadStack)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers need larger stacks";
#endif
    const char *emulator = std::getenv("TEST_EMULATOR");
    if (emulator && *emulator)
        GTEST_SKIP() << "the stack limit does not reach an emulated program";
    start_ubusd();
    start_publisher({raw_message(padded_payload(102399))});
    write_file(conf_ + "/alarmcast", replace_all(kRulesPackage, "@SPOOL@", spool_));
    alarmcast_ = std::make_unique<Child>(
        std::vector<std::string>{"sh", "-c", "ulimit -s 100 && exec \"$0\" \"$@\"", ALARMCAST_BIN,
                                 "-p", conf_},
        env(), dir_.file("alarmcast.out"), dir_.file("alarmcast.err"), false);
    ASSERT_TRUE(wait_for_files(2)) << out() << err();
    EXPECT_TRUE(alarmcast_->running());
}

const char kNotification[] =
    R"({"Device_ID": "PLC-1", "Notification_Recipient": "+111,+222", )"
    R"("Register_Name": "Temperature", "Value": 85, "Alarm_Status": "High"})";

TEST_F(AlarmcastE2E, ModbusNotificationsBecomeSmsFiles)
{
    start_ubusd();
    add_reply(std::string(R"({"message": )") + kNotification + "}");
    start_modbus_data();
    start_alarmcast();
    ASSERT_TRUE(wait_for_files(2)) << out() << err();
    std::vector<SpoolFile> written = files();
    ASSERT_EQ(written.size(), 2u);
    const std::string alert = "Timestamp: T, Device Id: PLC-1, Register Name: Temperature, "
                              "Value: 85, Alarm Status: High.";
    EXPECT_EQ(without_timestamp(written[0].content), "To: +111\n\n" + alert);
    EXPECT_EQ(without_timestamp(written[1].content), "To: +222\n\n" + alert);
    EXPECT_GE(written[1].millis - written[0].millis, 100);
    // modbus_data sends the notification as compact JSON text.
    EXPECT_TRUE(wait_for_output(
        R"({"Device_ID":"PLC-1","Notification_Recipient":"+111,+222","Register_Name":)"
        R"("Temperature","Value":85,"Alarm_Status":"High"})"
        "\n"));

    // Replies without a usable notification: no file, and polling goes on,
    // each call 1 ms after the previous one returned (a poll once a second
    // would need more than four seconds for these five replies).
    const auto start = std::chrono::steady_clock::now();
    add_reply("{}");
    add_reply(R"({"message": 85})");
    add_reply(R"({"message": "no JSON here"})");
    add_reply(R"({"message": {"Device_ID": "PLC-2", "Value": 1}})");
    add_reply(R"({"message": {"Device_ID": "PLC-3", "Notification_Recipient": "+333"}})");
    ASSERT_TRUE(wait_for_files(3)) << out();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    const std::string output = out();
    EXPECT_EQ(count_of(output, "No data received\n"), 2u);
    EXPECT_NE(output.find("\nno JSON here\n"), std::string::npos);
    written = files();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(without_timestamp(written[2].content),
              "To: +333\n\nTimestamp: T, Device Id: PLC-3, Register Name: , Value: , "
              "Alarm Status: .");
    EXPECT_EQ(err(), "");
}

// The acknowledgement contract with the Modbus service: every call passes
// the id of the last notification written ("ack", 0 before the first), and
// a notification whose id was written already is skipped and counted.
TEST_F(AlarmcastE2E, ModbusRepeatsAreSkippedAndEveryCallAcknowledges)
{
    const auto reply = [](const char *id, const char *number) {
        return std::string("{") + (id ? std::string(R"("id": )") + id + ", " : "") +
               R"("message": {"Device_ID": "PLC", "Notification_Recipient": ")" + number +
               R"(", "Register_Name": "R", "Value": 1, "Alarm_Status": "High"}})";
    };
    struct Reply {
        const char *id; // the member's JSON text; null: no "id"
        const char *recipient;
        bool written;
    };
    const Reply replies[] = {
        {"1", "+101", true},     {"2", "+102", true},  {"2", "+102", false},
        {"1", "+101", false},    {"3", "+103", true},  {nullptr, "+104", true},
        {"\"9\"", "+105", true}, {"-5", "+106", true}, {"4", "+107", true},
    };
    start_ubusd();
    for (const Reply &r : replies)
        add_reply(reply(r.id, r.recipient));
    start_modbus_data();
    start_alarmcast();
    ASSERT_TRUE(wait_for_files(7)) << out() << err();
    ASSERT_TRUE(wait_for_waiting_call()) << out();

    std::vector<std::string> expected, got;
    for (const Reply &r : replies)
        if (r.written)
            expected.push_back(std::string("To: ") + r.recipient);
    for (const SpoolFile &file : files())
        got.push_back(file.content.substr(0, file.content.find('\n')));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(count_of(out(), "was written already: skipped\n"), 2u) << out();
    EXPECT_NE(out().find("\nModbus notification 2 was written already: skipped\n"),
              std::string::npos);
    EXPECT_EQ(status()["duplicates_skipped"], 2);

    // The ack of each call: the last id written before it. A string or a
    // negative number is no id and changes nothing.
    std::vector<std::string> acks;
    const std::string service = read_file(dir_.file("modbus_data.out"));
    for (std::size_t at = service.find("call"); at != std::string::npos;
         at = service.find("call", at + 1))
        acks.push_back(service.substr(at, service.find('\n', at) - at));
    const std::vector<std::string> want = {"call ack 0", "call ack 1", "call ack 2", "call ack 2",
                                           "call ack 2", "call ack 3", "call ack 3", "call ack 3",
                                           "call ack 3", "call ack 4"};
    EXPECT_EQ(acks, want) << service;
}

// procd reads the daemon's output through a pipe. Here the reader goes away
// right after the start-up listing: the next line hits a closed pipe, which
// must not end the daemon.
TEST_F(AlarmcastE2E, ClosedOutputPipeDoesNotEndTheDaemon)
{
    const char *emulator = std::getenv("TEST_EMULATOR");
    if (emulator && *emulator)
        GTEST_SKIP() << "the pipe is made by a host shell";
    start_ubusd();
    start_modbus_data();
    write_file(conf_ + "/alarmcast", replace_all(kRulesPackage, "@SPOOL@", spool_));
    const std::size_t listing = std::string("path: \n\nOutgoing path is /send_sms\n\nioa 100\n"
                                            "type_id M_SP_NA_1\nnotification recipient "
                                            "+111,+222\n\nioa 101\ntype_id M_DP_NA_1\n"
                                            "notification recipient +333\n")
                                    .size() +
                                conf_.size() + spool_.size();
    alarmcast_ = std::make_unique<Child>(
        std::vector<std::string>{"sh", "-c",
                                 "\"$0\" \"$@\" | { head -c " + std::to_string(listing) +
                                     " >/dev/null; echo closed >&2; }",
                                 ALARMCAST_BIN, "-p", conf_},
        env(), dir_.file("alarmcast.out"), dir_.file("alarmcast.err"), false);
    ASSERT_TRUE(wait_until([&] { return err().find("closed\n") != std::string::npos; }, 20000))
        << err();
    add_reply(std::string(R"({"message": )") + kNotification + "}");
    EXPECT_TRUE(wait_for_files(2)) << err();
}

// The service is looked up once a second while it is missing, but the
// failure is reported when it starts and when it ends, with a count, not once
// a second (a router's 64 KiB log ring would fill with it).
TEST_F(AlarmcastE2E, MissingServiceIsReportedWhenItStartsAndWhenItEnds)
{
    start_ubusd();
    start_alarmcast();
    const std::string failure = "Failed to look up test object\n";
    ASSERT_TRUE(wait_until([&] { return count_of(err(), failure) >= 1; }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(err(), failure);
    // Once the service is there, its notifications are served.
    add_reply(std::string(R"({"message": )") + kNotification + "}");
    start_modbus_data();
    EXPECT_TRUE(wait_for_files(2, 10000));
    static const std::regex ended(R"(Failed to look up test object\n)"
                                  R"(Failed to look up test object \((\d+) times in all\)\n)");
    std::smatch count;
    const std::string errors = err();
    ASSERT_TRUE(std::regex_match(errors, count, ended)) << errors;
    EXPECT_GE(std::stoi(count[1]), 3);
    EXPECT_LE(std::stoi(count[1]), 8);
}

// Mistakes that libucimap passes over are listed once after the start-up
// listing, which stays as it was, and the method config returns them with
// the configuration as loaded.
// Rules that can never fire and protection settings that are off say so at
// start (standard error) and in the config reply, with the settings in force.
TEST_F(AlarmcastE2E, ConfigurationWarningsArePrintedAndReturnedByConfig)
{
    start_ubusd();
    start_alarmcast(R"(config service 'alarmcast'
	option enabled '1'

config alarmcast 'spool'
	option outgoing_path '@SPOOL@/send_sms'
	option queue_limit '50'
	option sms_limit '0'
	option sms_limit_window '600s'
	option chatter_holdoff '30'
	option silence_recipient '+9'

config iec_to_gsm 'q1'
	option ioa '2001 '
	option typeid 'M_SP_NA_1'
	option notification_recipient '+111'

config iec_to_gsm 'q2'
	option ioa '7'
	option type_id 'M_DP_TB1'
	option notification_recipient '+222'
)");
    const std::string listing = "\nOutgoing path is " + spool_ +
                                "/send_sms\n\nioa 2001 \ntype_id \nnotification recipient +111\n"
                                "\nioa 7\ntype_id M_DP_TB1\nnotification recipient +222\n"
                                "\nChatter hold-off: 30 s\n";
    const std::vector<std::string> warnings = {
        "iec_to_gsm 'q1': unknown option 'typeid', ignored",
        "sms_limit '0' is zero: rate limit off",
        "sms_limit_window '600s' is not a whole number: rate limit off",
        "silence_recipient is set without a silence timeout: no effect",
        "rule 'q1' is not active: ioa '2001 ' is not a whole number",
        "rule 'q1' is not active: it has no type_id and can never match",
        std::string("rule 'q2' is not active: type_id 'M_DP_TB1' is not an IEC 60870-5-101/104 ") +
            "type identifier: the rule can never match"};
    std::string printed;
    for (const std::string &warning : warnings)
        printed += "[configuration warning] " + warning + "\n";
    ASSERT_TRUE(wait_until([&] { return err().find(printed) != std::string::npos; }, 30000))
        << err();
    EXPECT_EQ(err().find("[configuration warning]"), 0u) << err();
    EXPECT_NE(out().find("path: " + conf_ + "\n" + listing), std::string::npos) << out();

    ASSERT_TRUE(wait_until(
        [&] {
            return testsupport::run(
                       dir_, {UBUS_BIN, "-s", socket_, "-S", "call", "alarmcast", "config"}, env())
                       .status == 0;
        },
        10000));
    const RunResult config = testsupport::run(
        dir_, {UBUS_BIN, "-s", socket_, "-S", "call", "alarmcast", "config"}, env());
    std::string listed;
    for (const std::string &warning : warnings)
        listed += (listed.empty() ? "\"" : ",\"") + warning + "\"";
    EXPECT_EQ(config.out,
              R"({"path":")" + conf_ +
                  R"(","loaded":true,"sms_targets":[{"name":"spool","outgoing_path":")" + spool_ +
                  R"(/send_sms"}],"iec_rules":[{"name":"q1","active":false,)"
                  R"("notification_recipient":"+111"},{"name":"q2","ioa":7,"active":false,)"
                  R"("type_id":"M_DP_TB1","notification_recipient":"+222"}],"iec_spool_prefix":")" +
                  spool_ + R"(/send_sms","iec_endpoint":")" + endpoint_ +
                  R"(","queue_limit":50,"log_messages":true,)"
                  R"("flood_protection":)"
                  R"({"sms_limit":0,"sms_limit_window":0,"digest_parts":0,"chatter_holdoff":30,)"
                  R"("iec_silence_timeout":0,"modbus_silence_timeout":0,"silence_recipient":""},)"
                  R"("warnings":[)" +
                  listed + "]}\n");
}

// With log_messages 0 the received IEC messages and Modbus notifications are
// not printed and no line is empty; alerts, the listing and the SMS lines
// stay.
TEST_F(AlarmcastE2E, QuietLogLeavesOutReceivedMessagesAndEmptyLines)
{
    start_ubusd();
    add_reply(std::string(R"({"message": )") + kNotification + "}");
    start_modbus_data();
    start_publisher(
        {iec_message("iec/data", "M_SP_NA_1", "SPONTANEOUS", R"({"Address": 100, "Value": 1})")},
        1000);
    start_alarmcast(replace_all(kRulesPackage, "config alarmcast 'spool'\n",
                                "config alarmcast 'spool'\n\toption log_messages '0'\n"));
    ASSERT_TRUE(wait_for_files(3)) << out() << err();
    ASSERT_TRUE(wait_until([&] { return count_of(out(), "SMS file is created") == 3; }, 10000))
        << out();
    const std::string text = out();
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("iec/data"), std::string::npos) << text;
    EXPECT_EQ(text.find("Device_ID"), std::string::npos) << text;
    EXPECT_NE(text.find("\nioa 100\ntype_id M_SP_NA_1\nnotification recipient +111,+222\n"),
              std::string::npos)
        << text;
}

TEST_F(AlarmcastE2E, LostBrokerIsReportedOnceAndReconnected)
{
    start_ubusd();
    start_modbus_data();
    start_publisher(
        {iec_message("iec/data", "M_SP_NA_1", "SPONTANEOUS", R"({"Address": 100, "Value": 1})")},
        2000);
    start_alarmcast();
    ASSERT_TRUE(wait_for_output("\nnotification recipient +333\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The broker goes away (and with it the service) while alarmcast waits
    // for a reply.
    ubusd_->stop(SIGKILL);
    modbus_data_->stop(SIGKILL);
    ASSERT_TRUE(wait_until([&] { return !err().empty(); }, 10000));
    // The IEC path keeps working meanwhile.
    ASSERT_TRUE(wait_for_files(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(err(), "Connection to ubus lost; reconnecting every second\n");
    EXPECT_TRUE(alarmcast_->running());

    unlink(socket_.c_str());
    start_ubusd();
    add_reply(R"({"message": {"Device_ID": "PLC-9", "Notification_Recipient": "+999"}})");
    start_modbus_data();
    ASSERT_TRUE(wait_for_files(3, 15000)) << out() << err();
    EXPECT_EQ(without_timestamp(files()[2].content),
              "To: +999\n\nTimestamp: T, Device Id: PLC-9, Register Name: , Value: , "
              "Alarm Status: .");
}

// The service holds each call until it has a notification (a long poll).
TEST_F(AlarmcastE2E, ServiceRestartedDuringAWaitingCallIsPolledAgain)
{
    start_ubusd();
    start_modbus_data();
    start_alarmcast();
    ASSERT_TRUE(wait_for_waiting_call());
    // The service ends without answering; a new one takes its place.
    modbus_data_->stop(SIGKILL);
    add_reply(R"({"message": {"Device_ID": "PLC-7", "Notification_Recipient": "+777"}})");
    start_modbus_data();
    ASSERT_TRUE(wait_for_files(1, 15000)) << out() << err();
    EXPECT_EQ(without_timestamp(files()[0].content),
              "To: +777\n\nTimestamp: T, Device Id: PLC-7, Register Name: , Value: , "
              "Alarm Status: .");
}

TEST_F(AlarmcastE2E, SigtermEndsTheDaemonWhileACallWaits)
{
    start_ubusd();
    start_modbus_data();
    start_alarmcast();
    ASSERT_TRUE(wait_for_waiting_call());
    EXPECT_EQ(alarmcast_->stop(SIGTERM, 5000), 0);
    EXPECT_EQ(err(), "");
}

// procd stops a service with SIGTERM, possibly while it is still starting:
// the signal must not be lost before the event loop runs. A stopped broker
// holds the daemon in its connection step, between taking over the signals
// and running the loop.
TEST_F(AlarmcastE2E, SigtermDuringStartUpEndsTheDaemon)
{
    start_ubusd();
    kill(ubusd_->pid(), SIGSTOP);
    start_alarmcast();
    ASSERT_TRUE(wait_for_output("notification recipient +333\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(alarmcast_->pid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(ubusd_->pid(), SIGCONT);
    EXPECT_EQ(alarmcast_->wait(5000), 0) << err();
}

// The broker stops answering (SIGSTOP) while alarmcast looks modbus_data up
// once a second: the lookup would wait for ever, and SIGTERM must still end
// the daemon at once.
TEST_F(AlarmcastE2E, SigtermEndsTheDaemonWhileTheBrokerHangs)
{
    start_ubusd();
    start_alarmcast();
    ASSERT_TRUE(wait_until([&] { return !err().empty(); }, 20000));
    kill(ubusd_->pid(), SIGSTOP);
    // The next lookup begins within a second and waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const auto start = std::chrono::steady_clock::now();
    kill(alarmcast_->pid(), SIGTERM);
    // Prompt: without the fix it waits as long as the broker (for ever); the
    // bound leaves room for a sanitizer's exit work.
    EXPECT_EQ(alarmcast_->wait(5000), 0) << err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    kill(ubusd_->pid(), SIGCONT);
}

// A lookup the broker leaves unanswered is given up after its time limit;
// the link reconnects and the poller goes on once the broker answers again.
TEST_F(AlarmcastE2E, UnansweredLookupIsCutAndTheLinkReconnects)
{
    start_ubusd();
    start_alarmcast();
    ASSERT_TRUE(wait_until([&] { return !err().empty(); }, 20000));
    kill(ubusd_->pid(), SIGSTOP);
    const std::string lost = "Connection to ubus lost; reconnecting every second\n";
    EXPECT_TRUE(wait_until([&] { return err().find(lost) != std::string::npos; }, 6000)) << err();
    kill(ubusd_->pid(), SIGCONT);
    add_reply(std::string(R"({"message": )") + kNotification + "}");
    start_modbus_data();
    EXPECT_TRUE(wait_for_files(2, 15000)) << out() << err();
    EXPECT_TRUE(alarmcast_->running());
}

// procd's reader of the output stalls: the pipe fills, and neither the
// alerts nor a stop may wait for it. Lines that do not fit are dropped and
// counted; once output flows again one line says how many.
TEST_F(AlarmcastE2E, StalledOutputReaderHoldsBackNoAlertAndNoStop)
{
    start_ubusd();
    const std::string fifo = dir_.file("stdout.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // 200 KiB of printed messages that match nothing fill the pipe; the two
    // objects after them match a rule with two recipients.
    std::vector<std::string> messages;
    for (int i = 0; i < 50; ++i)
        messages.push_back(iec_message("iec/data", "M_SP_NA_1", "SPONTANEOUS",
                                       R"({"Address": 7, "Value": 1, "pad": ")" +
                                           std::string(4096, 'p') + R"("})"));
    messages.push_back(
        iec_message("iec/data", "M_SP_NA_1", "SPONTANEOUS", R"({"Address": 100, "Value": 1})"));
    start_publisher(messages);
    write_file(conf_ + "/alarmcast", replace_all(kRulesPackage, "@SPOOL@", spool_));
    alarmcast_ = std::make_unique<Child>(std::vector<std::string>{ALARMCAST_BIN, "-p", conf_},
                                         env(), fifo, dir_.file("alarmcast.err"));
    EXPECT_TRUE(wait_for_files(2, 20000)) << err();

    // The reader catches up; the next line is preceded by the count.
    std::string text;
    char buffer[65536];
    for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    EXPECT_GT(text.size(), 30000u);
    add_reply(std::string(R"({"message": )") + kNotification + "}");
    start_modbus_data();
    ASSERT_TRUE(wait_for_files(4, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    static const std::regex notice(
        R"(\n\[(\d+) lines of output dropped: the reader was not reading\]\n)");
    // Output may flow for a moment while the pipe fills (room for a short
    // line after a long one was cut), so there may be several notices.
    int dropped = 0;
    for (std::sregex_iterator at(text.begin(), text.end(), notice), end; at != end; ++at)
        dropped += std::stoi((*at)[1]);
    EXPECT_GT(dropped, 10) << text.substr(text.size() - 300);
    EXPECT_NE(text.find(R"("Alarm_Status":"High"})"), std::string::npos);

    // Stalled again: the pipe fills up, and SIGTERM still ends the daemon.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string block(65536, 'f');
    while (write(writer, block.data(), block.size()) > 0) {
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(alarmcast_->stop(SIGTERM, 5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    close(writer);
    close(reader);
}

TEST_F(AlarmcastE2E, BrokenZmqEndpointIsReportedOnceWithoutSpinning)
{
    start_ubusd();
    endpoint_ = "bogus://nowhere";
    start_alarmcast();
    const std::string report = "IEC subscriber: cannot set up the ZeroMQ subscriber";
    ASSERT_TRUE(wait_until([&] { return err().find(report) != std::string::npos; }, 30000))
        << err();
    const double cpu_before = alarmcast_->cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const std::string output = err();
    EXPECT_EQ(count_of(output, report), 1u) << output;
    // Three seconds of retrying cost next to no processor time.
    EXPECT_LT(alarmcast_->cpu_seconds() - cpu_before, 0.5);
    EXPECT_TRUE(alarmcast_->running());
}

// Both paths write at once into the same spool with the same prefix: no
// file is lost or overwritten, and no output line is torn.
TEST_F(AlarmcastE2E, BothPathsAtOnceLoseNothing)
{
    start_ubusd();
    std::vector<std::string> messages;
    for (int i = 0; i < 6; ++i) {
        messages.push_back(
            iec_message("iec/data", "M_SP_NA_1", "SPONTANEOUS", R"({"Address": 100, "Value": 1})"));
        add_reply(R"({"message": {"Device_ID": "PLC-)" + std::to_string(i) +
                  R"(", "Notification_Recipient": "+5,+6", "Value": 1}})");
    }
    start_modbus_data();
    start_publisher(messages);
    start_alarmcast(); // its rules use the same spool prefix as the Modbus path
    ASSERT_TRUE(wait_for_files(24, 60000)) << out();
    const std::vector<SpoolFile> written = files();
    EXPECT_EQ(written.size(), 24u);
    std::size_t iec = 0, modbus = 0;
    for (const SpoolFile &file : written) {
        iec += file.content.find("Type Id: M_SP_NA_1") != std::string::npos;
        modbus += file.content.find("Device Id: PLC-") != std::string::npos;
    }
    EXPECT_EQ(iec, 12u);
    EXPECT_EQ(modbus, 12u);
    // No hidden file left: the writer links the last file's final name and
    // then removes its hidden one, so that one may still be there for a
    // moment after the 24th file appeared.
    EXPECT_TRUE(wait_until([&] { return dir_entries(spool_).size() == 24u; }, 10000))
        << dir_entries(spool_).size() << " entries";

    static const std::regex line_forms(
        "|path: .*|Outgoing path is .*|ioa .*|type_id .*|notification recipient .*|"
        "\\[iec/data\\]  \\{.*\\}| SMS file is created |\\{\"Device_ID\".*\\}|"
        "SMS to \\+[0-9]+ \\((rule breaker_q1|device PLC-[0-9]+)\\): .*/send_sms[0-9]+");
    std::istringstream lines(out());
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_match(line, line_forms)) << "torn line: " << line;
    // One line per file: the recipient, the rule or device, the file.
    for (const SpoolFile &file : written) {
        const std::string recipient = file.content.substr(4, file.content.find('\n') - 4);
        const std::string source = file.content.find("Device Id: PLC-") != std::string::npos
                                       ? "device PLC-"
                                       : "rule breaker_q1";
        const std::string name = spool_ + "/send_sms" + std::to_string(file.millis) + "\n";
        const std::size_t at = out().find(": " + name);
        ASSERT_NE(at, std::string::npos) << name;
        const std::size_t line = out().rfind('\n', at) + 1;
        const std::string text = out().substr(line, at - line);
        EXPECT_EQ(text.rfind("SMS to " + recipient + " (" + source, 0), 0u) << text;
    }
}

} // namespace
