// regwatch end to end: the simulated PLC (tools/plc_sim, Debian's
// python3-pymodbus), regwatch, our ubusd and alarmcast run as real
// processes; what reaches the SMS spool is what the tests check.
#include "e2e_fixture.h"

using namespace e2e;

namespace
{

TEST_F(RegwatchE2E, TcpThresholdsBitsAndHysteresisReachTheSpool)
{
    ASSERT_FALSE(start_plant().empty());

    plc("set holding 10 90");
    ASSERT_TRUE(wait_for_files(2));
    plc("set holding 10 78"); // within the hysteresis
    plc("set holding 10 81"); // still raised: no second "High"
    plc("set holding 10 76");
    plc("set holding 11 8"); // door bit 3
    ASSERT_TRUE(wait_for_files(3));
    plc("set holding 10 75"); // 80 - 5: cleared
    ASSERT_TRUE(wait_for_files(5));
    plc("set holding 11 65527"); // every bit but 3
    ASSERT_TRUE(wait_for_files(6));
    plc("set coil 4 0");
    ASSERT_TRUE(wait_for_files(7));
    plc("set input 20 0 16320"); // 1.5 (0x3fc00000): not below 1.5
    plc("set input 20 0 16256"); // 1.0: low
    ASSERT_TRUE(wait_for_files(8));
    plc("set input 20 0 16352"); // 1.75 = 1.5 + 0.25: cleared
    ASSERT_TRUE(wait_for_files(9));
    plc("set holding 10 79");
    // One more second of polls: nothing else may come.
    usleep(1000000);

    const std::vector<std::string> expected = {
        "+111|" + alert("plc1", "Boiler temperature", "90", "High"),
        "+222|" + alert("plc1", "Boiler temperature", "90", "High"),
        "+333|" + alert("plc1", "Door", "1", "Open"),
        "+111|" + alert("plc1", "Boiler temperature", "75", "Normal"),
        "+222|" + alert("plc1", "Boiler temperature", "75", "Normal"),
        "+333|" + alert("plc1", "Door", "0", "Closed"),
        "+444|" + alert("plc1", "Pump", "0", "Stopped"),
        "+555|" + alert("plc1", "Pressure", "1", "Low"),
        "+555|" + alert("plc1", "Pressure", "1.75", "OK"),
    };
    EXPECT_EQ(delivered(), expected) << regwatch_out();
    // Three tables in three requests, one of them for holding 10 and 11.
    EXPECT_NE(regwatch_out().find("device plc1: tcp 127.0.0.1:"), std::string::npos);
    EXPECT_NE(regwatch_out().find(", 3 requests"), std::string::npos) << regwatch_out();
}

// A restart does not notify again what was notified before it; what
// changed while regwatch was down is notified as usual.
TEST_F(RegwatchE2E, ARestartDoesNotNotifyWhatStandsAgain)
{
    const std::string where = start_plant();
    ASSERT_FALSE(where.empty());
    plc("set holding 10 90");
    ASSERT_TRUE(wait_for_files(2)); // High, to +111 and +222
    EXPECT_NE(read_file(state_file_).find("alarm\ttemperature\traised\n"), std::string::npos)
        << read_file(state_file_);

    // (regwatch's output file goes on across the restarts.)
    const std::size_t before = notifications();
    ASSERT_EQ(regwatch_->stop(SIGTERM, 5000), 0);
    start_regwatch(where);
    // A second of polls after the restart: the standing alarm stays quiet.
    usleep(1000000);
    EXPECT_EQ(notifications(), before) << regwatch_out();

    // Cleared while regwatch is down: notified after the next start.
    ASSERT_EQ(regwatch_->stop(SIGTERM, 5000), 0);
    plc("set holding 10 20");
    start_regwatch(where);
    ASSERT_TRUE(wait_for_files(4)) << regwatch_out();
    const std::vector<std::string> expected = {
        "+111|" + alert("plc1", "Boiler temperature", "90", "High"),
        "+222|" + alert("plc1", "Boiler temperature", "90", "High"),
        "+111|" + alert("plc1", "Boiler temperature", "20", "Normal"),
        "+222|" + alert("plc1", "Boiler temperature", "20", "Normal"),
    };
    EXPECT_EQ(delivered(), expected);
}

TEST_F(RegwatchE2E, PlcStoppingAndComingBackIsReportedOnce)
{
    ASSERT_FALSE(start_plant().empty());
    ASSERT_TRUE(wait_until(
        [&] { return status().find("\"communication\": \"ok\"") != std::string::npos; }, 20000));

    plc("stop");
    // Lost goes to every number of the device's alarms, each once.
    ASSERT_TRUE(wait_for_files(5));
    const long polls = status_number(status(), "polls");
    ASSERT_TRUE(wait_until([&] { return status_number(status(), "polls") >= polls + 10; }, 20000));
    EXPECT_EQ(spool_files(spool_).size(), 5u);
    const std::string during = status();
    EXPECT_NE(during.find("\"communication\": \"lost\""), std::string::npos) << during;
    EXPECT_GE(status_number(during, "failures"), 10);

    plc("set holding 10 95"); // changed while the PLC was away
    plc("start");
    ASSERT_TRUE(wait_for_files(12));
    usleep(500000);
    const std::vector<std::string> files = delivered();
    ASSERT_EQ(files.size(), 12u);
    const char *numbers[] = {"+111", "+222", "+333", "+444", "+555"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(files[static_cast<std::size_t>(i)].substr(0, 5), std::string(numbers[i]) + "|");
        EXPECT_NE(files[static_cast<std::size_t>(i)].find("Register Name: Communication, Value: "
                                                          "Connection refused, Alarm Status: "
                                                          "Communication lost."),
                  std::string::npos)
            << files[static_cast<std::size_t>(i)];
        EXPECT_NE(
            files[static_cast<std::size_t>(i) + 5].find("Alarm Status: Communication restored."),
            std::string::npos)
            << files[static_cast<std::size_t>(i) + 5];
    }
    // Restored first, then what changed meanwhile.
    EXPECT_EQ(files[10], "+111|" + alert("plc1", "Boiler temperature", "95", "High"));
    EXPECT_EQ(files[11], "+222|" + alert("plc1", "Boiler temperature", "95", "High"));
}

TEST_F(RegwatchE2E, RtuOverAPtyPair)
{
    ASSERT_FALSE(start_plant({.rtu = true}).empty());
    ASSERT_TRUE(wait_until(
        [&] { return status().find("\"communication\": \"ok\"") != std::string::npos; }, 20000))
        << regwatch_out();
    plc("set holding 11 8");
    ASSERT_TRUE(wait_for_files(1));
    plc("stop"); // the line goes quiet: time-outs, not refusals
    ASSERT_TRUE(wait_for_files(6));
    plc("start");
    ASSERT_TRUE(wait_for_files(11));
    const std::vector<std::string> files = delivered();
    EXPECT_EQ(files[0], "+333|" + alert("plc1", "Door", "1", "Open"));
    EXPECT_NE(files[1].find("Value: Connection timed out, Alarm Status: Communication lost."),
              std::string::npos)
        << files[1];
    EXPECT_NE(files[6].find("Alarm Status: Communication restored."), std::string::npos);
    EXPECT_NE(regwatch_out().find("device plc1: rtu "), std::string::npos);
}

TEST_F(RegwatchE2E, NothingIsLostWhileAlarmcastPausesUpToTheBound)
{
    ASSERT_FALSE(start_plant({.queue_size = 4}).empty());
    // alarmcast waits in a held call before it stops.
    ASSERT_TRUE(wait_until([&] { return status_number(status(), "waiting_calls") == 1; }, 20000));
    kill(-alarmcast_->pid(), SIGSTOP);

    // Five transitions: one goes to the held call, four wait in the queue.
    std::size_t made = notifications();
    for (int i = 0; i < 5; ++i) {
        plc(i % 2 == 0 ? "set coil 4 0" : "set coil 4 1");
        ASSERT_TRUE(wait_for_notifications(++made));
    }
    std::string during = status();
    EXPECT_EQ(status_number(during, "pending"), 4) << during;
    EXPECT_EQ(status_number(during, "dropped"), 0) << during;
    kill(-alarmcast_->pid(), SIGCONT);
    ASSERT_TRUE(wait_for_files(5));
    std::vector<std::string> files = delivered();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(files[static_cast<std::size_t>(i)],
                  "+444|" + alert("plc1", "Pump", i % 2 == 0 ? "0" : "1",
                                  i % 2 == 0 ? "Stopped" : "Running"));

    // Past the bound the oldest are dropped, and counted.
    ASSERT_TRUE(wait_until([&] { return status_number(status(), "waiting_calls") == 1; }, 20000));
    kill(-alarmcast_->pid(), SIGSTOP);
    for (int i = 0; i < 7; ++i) {
        plc(i % 2 == 0 ? "set coil 4 1" : "set coil 4 0");
        ASSERT_TRUE(wait_for_notifications(++made));
    }
    during = status();
    EXPECT_EQ(status_number(during, "pending"), 4) << during;
    EXPECT_EQ(status_number(during, "dropped"), 2) << during;
    // A warning: on standard error.
    EXPECT_NE(read_file(dir_.file("regwatch.err"))
                  .find("notification queue full (4): dropping the oldest"),
              std::string::npos);
    kill(-alarmcast_->pid(), SIGCONT);
    ASSERT_TRUE(wait_for_files(10));
    usleep(500000);
    files = delivered();
    ASSERT_EQ(files.size(), 10u);
    // The held call got the first (Running); of the six queued after it the
    // last four remain: Stopped, Running, Stopped, Running.
    EXPECT_EQ(files[5], "+444|" + alert("plc1", "Pump", "1", "Running"));
    EXPECT_EQ(files[6], "+444|" + alert("plc1", "Pump", "0", "Stopped"));
    EXPECT_EQ(files[7], "+444|" + alert("plc1", "Pump", "1", "Running"));
    EXPECT_EQ(files[9], "+444|" + alert("plc1", "Pump", "1", "Running"));
}

} // namespace

namespace
{

TEST_F(RegwatchE2E, StartAndStop)
{
    // No broker: regwatch says so once and waits for one; a stop while it
    // waits is an ordinary end.
    write_file(conf_ + "/regwatch", "config regwatch\n\toption state_file '" + state_file_ + "'\n");
    const std::string waiting = "cannot connect to ubus; trying again every second\n";
    {
        Child alone({REGWATCH_BIN, "-p", conf_}, env(), dir_.file("alone.out"),
                    dir_.file("alone.err"));
        EXPECT_TRUE(wait_until(
            [&] { return read_file(dir_.file("alone.err")).find(waiting) != std::string::npos; },
            20000))
            << read_file(dir_.file("alone.err"));
        EXPECT_TRUE(alone.running());
        EXPECT_EQ(alone.stop(SIGTERM, 10000), 0);
    }
    // The broker comes after regwatch: regwatch connects to it and serves.
    {
        Child early({REGWATCH_BIN, "-p", conf_}, env(), dir_.file("early.out"),
                    dir_.file("early.err"));
        ASSERT_TRUE(wait_until(
            [&] { return read_file(dir_.file("early.err")).find(waiting) != std::string::npos; },
            20000));
        start_ubusd();
        EXPECT_TRUE(wait_until(
            [&] {
                return read_file(dir_.file("early.out")).find("polling 0 devices over 0 links") !=
                       std::string::npos;
            },
            20000))
            << read_file(dir_.file("early.out")) << read_file(dir_.file("early.err"));
        EXPECT_EQ(count_of(read_file(dir_.file("early.err")), waiting), 1u);
        EXPECT_EQ(early.stop(SIGTERM, 10000), 0);
    }
    const std::string where = start_plc(false);
    ASSERT_FALSE(where.empty());
    start_regwatch(where);
    // The method config returns the package as loaded.
    {
        const std::string out = dir_.file("config.out");
        Child call({UBUS_BIN, "-s", socket_, "call", "regwatch", "config"}, env(), out,
                   dir_.file("config.err"));
        EXPECT_EQ(call.wait(20000), 0) << read_file(dir_.file("config.err"));
        const std::string reply = read_file(out);
        EXPECT_NE(reply.find("\"loaded\": true"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"word_order\": \"cdab\""), std::string::npos) << reply;
        EXPECT_TRUE(std::regex_search(reply, std::regex("\"warnings\": \\[\\s*\\]"))) << reply;
    }
    // modbus_data is taken: a second regwatch says so and ends with 1.
    {
        Child second({REGWATCH_BIN, "-p", conf_}, env(), dir_.file("second.out"),
                     dir_.file("second.err"));
        EXPECT_EQ(second.wait(20000), 1);
        EXPECT_NE(
            read_file(dir_.file("second.err")).find("cannot register the ubus object modbus_data"),
            std::string::npos)
            << read_file(dir_.file("second.err"));
    }
    // SIGTERM while a poll waits for a PLC that does not answer: the loop
    // ends and the poll thread with it.
    kill(-plc_->pid(), SIGSTOP);
    usleep(300000);
    EXPECT_EQ(regwatch_->stop(SIGTERM, 5000), 0);
    kill(-plc_->pid(), SIGCONT);
}

} // namespace

namespace
{

// Two units on one RTU line share the port and its poll thread; each
// device's registers come from its own unit.
TEST_F(RegwatchE2E, TwoUnitsOnOneSerialLine)
{
    start_ubusd();
    ASSERT_FALSE(start_plc(true, {"--unit", "3", "--unit", "7"}).empty());
    std::string package;
    for (const char *unit : {"3", "7"})
        package += std::string("config device 'u") + unit + "'\n\toption serial_device '" +
                   dir_.file("ttyPLC") + "'\n\toption baud_rate '115200'\n\toption unit_id '" +
                   unit + "'\n\toption poll_interval '100'\n\toption response_timeout '300'\n" +
                   "config alarm 'level" + unit + "'\n\toption device 'u" + unit +
                   "'\n\toption address '5'\n\toption condition 'equal'\n\toption threshold '" +
                   unit + "'\n\toption register_name 'Level'\n\toption notification_recipient '+" +
                   unit + "'\n";
    run_regwatch(package, "polling 2 devices over 1 link\n");
    start_alarmcast();
    ASSERT_TRUE(
        wait_until([&] { return count_of(status(), "\"communication\": \"ok\"") == 2; }, 20000))
        << regwatch_out();
    plc("setu 7 holding 5 3"); // unit 7 holds unit 3's value: nothing
    plc("setu 3 holding 5 3");
    ASSERT_TRUE(wait_for_files(1));
    plc("setu 7 holding 5 7");
    ASSERT_TRUE(wait_for_files(2));
    EXPECT_EQ(delivered(), (std::vector<std::string>{"+3|" + alert("u3", "Level", "3", "Alarm"),
                                                     "+7|" + alert("u7", "Level", "7", "Alarm")}));
}

} // namespace
