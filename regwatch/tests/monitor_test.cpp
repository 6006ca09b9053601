// The decisions on the main thread: poll results in, notifications out.
#include "monitor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

namespace
{

using namespace regwatch;

// PLC-1 with two alarms on registers 10 and 11; PLC-2 without alarms but
// with recipients of its own.
Config make_config()
{
    // Device indices follow push order: PLC-1 is device 0 and PLC-2 is device 1, which is what
    // `answer` and `silence(1)` rely on.
    Config config;
    {
        DeviceConfig plc;
        plc.name = "PLC-1";
        plc.host = "127.0.0.1";
        config.devices.push_back(plc);
        // PLC-2 is a copy of PLC-1, so it has the same host; only its name and its own recipients
        // differ, and it has no alarms.
        DeviceConfig silent = plc;
        silent.name = "PLC-2";
        silent.recipients = "+900";
        config.devices.push_back(silent);
    }
    {
        AlarmConfig temperature;
        temperature.name = "temperature";
        temperature.register_name = "Temperature";
        temperature.address = 10;
        // The alarm is raised above 80 and clears only at 80 - 5 = 75 or below. The tests show
        // this: 85 raises it, 78 keeps it raised and 75 clears it.
        temperature.condition = {ConditionKind::above, 80, 5};
        temperature.recipients = "+111,+222";
        temperature.text_raised = "High";
        temperature.text_cleared = "Normal";
        config.alarms.push_back(temperature);

        AlarmConfig door;
        door.name = "door";
        door.register_name = "Door";
        door.address = 11;
        door.type = DataType::bit;
        // A flags word of 4 (binary 100) has bit 2 set and opens the door; 0 closes it.
        door.bit = 2;
        door.condition = {ConditionKind::bit_set, 0, 0};
        // The trailing comma and the +222 shared with the temperature alarm show in the lost
        // notification's recipients, "+111,+222,+333": each number once, with no empty entry.
        door.recipients = "+222,+333,";
        door.text_raised = "Open";
        door.text_cleared = "Closed";
        config.alarms.push_back(door);
    }
    return config;
}

class MonitorTest : public testing::Test
{
  protected:
    // A poll of PLC-1 that read registers 10 and 11.
    PollResult answer(uint16_t temperature, uint16_t flags) const
    {
        // Builds one answered block whose two words are registers 10 and 11 in address order. This
        // matches the single request that plan_devices makes for PLC-1, which
        // OneNotificationPerTransition asserts.
        PollResult result;
        result.device = 0;
        result.answered = true;
        // The restored notification reports this 1500 µs round trip as "answered in 2 ms".
        result.round_trip_us = 1500;
        result.blocks.push_back({true, "", {temperature, flags}});
        return result;
    }

    static PollResult silence(std::size_t device)
    {
        PollResult result;
        result.device = device;
        result.answered = false;
        // For an unanswered poll, this error text becomes the value of the communication-lost
        // notification.
        result.error = "Connection timed out";
        return result;
    }

    // Members are initialized in declaration order, so config_, plans_ and sent_ exist before
    // monitor_ is built from them and its callback appends to sent_.
    Config config_ = make_config();
    DevicePlans plans_ = plan_devices(config_);
    std::vector<Notification> sent_;
    Monitor monitor_{config_, plans_, [this](const Notification &n) { sent_.push_back(n); }};
};

TEST_F(MonitorTest, OneNotificationPerTransition)
{
    ASSERT_EQ(plans_.devices[0].blocks.size(), 1u); // registers 10 and 11 in one request
    // 20 gives a normal first reading and no notification. 85 raises High, and 90 changes nothing.
    // At 78 the alarm stays raised but the door opens. 75 clears it: three notifications in all.
    monitor_.apply(answer(20, 0), 1000);
    monitor_.apply(answer(85, 0), 2000);
    monitor_.apply(answer(90, 0), 3000);
    monitor_.apply(answer(78, 4), 4000); // inside the hysteresis; the door opens
    monitor_.apply(answer(75, 4), 5000);
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sent_[0].device, "PLC-1");
    EXPECT_EQ(sent_[0].register_name, "Temperature");
    EXPECT_EQ(sent_[0].value, "85");
    EXPECT_EQ(sent_[0].status, "High");
    EXPECT_EQ(sent_[0].recipients, "+111,+222");
    EXPECT_EQ(sent_[1].register_name, "Door");
    EXPECT_EQ(sent_[1].value, "1");
    EXPECT_EQ(sent_[1].status, "Open");
    EXPECT_EQ(sent_[2].value, "75");
    EXPECT_EQ(sent_[2].status, "Normal");

    const DeviceStatus &device = monitor_.devices()[0];
    EXPECT_EQ(device.polls, 5u);
    EXPECT_EQ(device.failures, 0u);
    EXPECT_EQ(device.state, CommState::ok);
    // This is the `now` passed with the last answered poll.
    EXPECT_EQ(device.last_response_ms, 5000);
    EXPECT_EQ(monitor_.alarms()[0].state, AlarmState::normal);
    EXPECT_EQ(monitor_.alarms()[0].value, "75");
    EXPECT_EQ(monitor_.alarms()[1].state, AlarmState::raised);
}

TEST_F(MonitorTest, CommunicationLostOnceAndRestoredOnce)
{
    monitor_.apply(answer(90, 0), 1000); // raised
    // Three silent polls count as three failures but produce a single lost notification.
    for (int i = 0; i < 3; ++i)
        monitor_.apply(silence(0), 2000 + i);
    // The restored notification comes before the alarm's own Normal, because sent_[2] precedes
    // sent_[3]. The count of 6 polls is 1 + 3 + 2.
    monitor_.apply(answer(70, 0), 3000); // back: restored, then the alarm clears
    monitor_.apply(answer(70, 0), 4000);
    ASSERT_EQ(sent_.size(), 4u);
    EXPECT_EQ(sent_[1].register_name, "Communication");
    EXPECT_EQ(sent_[1].status, "Communication lost");
    EXPECT_EQ(sent_[1].value, "Connection timed out");
    // Without recipients of its own, the device's alarms' numbers, once each.
    EXPECT_EQ(sent_[1].recipients, "+111,+222,+333");
    EXPECT_EQ(sent_[2].status, "Communication restored");
    EXPECT_EQ(sent_[2].value, "answered in 2 ms");
    EXPECT_EQ(sent_[3].register_name, "Temperature");
    EXPECT_EQ(sent_[3].status, "Normal");
    const DeviceStatus &device = monitor_.devices()[0];
    EXPECT_EQ(device.polls, 6u);
    EXPECT_EQ(device.failures, 3u);
    EXPECT_EQ(device.last_error, "Connection timed out");
}

TEST_F(MonitorTest, ADeviceSilentFromTheStartIsLost)
{
    monitor_.apply(silence(1), 1000);
    monitor_.apply(silence(1), 2000);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].device, "PLC-2");
    EXPECT_EQ(sent_[0].recipients, "+900");
    EXPECT_EQ(monitor_.devices()[1].state, CommState::lost);
    // A device that never answered keeps a last response time of 0.
    EXPECT_EQ(monitor_.devices()[1].last_response_ms, 0);
}

TEST_F(MonitorTest, ARejectedRegisterKeepsTheAlarmAsItWas)
{
    monitor_.apply(answer(90, 0), 1000);
    // Each block entry lists ok, error and words. A refused block records its error on the alarm
    // but leaves the alarm's state alone, and the device still counts as answering.
    PollResult rejected;
    rejected.device = 0;
    rejected.answered = true;
    rejected.blocks.push_back({false, "Illegal data address", {}});
    monitor_.apply(rejected, 2000);
    monitor_.apply(rejected, 3000);
    ASSERT_EQ(sent_.size(), 1u); // the device answered: no communication alarm
    EXPECT_EQ(monitor_.alarms()[0].state, AlarmState::raised);
    EXPECT_EQ(monitor_.alarms()[0].error, "Illegal data address");
    EXPECT_EQ(monitor_.devices()[0].state, CommState::ok);
}

TEST_F(MonitorTest, ResultsForUnknownDevicesOrShortBlocksAreIgnored)
{
    PollResult stray = answer(90, 0);
    // An index past the two configured devices is ignored and notifies nothing.
    stray.device = 7;
    monitor_.apply(stray, 1000);
    PollResult short_block = answer(90, 0);
    // The temperature word is still there and raises High. The door's alarm has no word to read,
    // so it stays unknown.
    short_block.blocks[0].words.resize(1); // the door's register is missing
    monitor_.apply(short_block, 1000);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].register_name, "Temperature");
    EXPECT_EQ(monitor_.alarms()[1].state, AlarmState::unknown);
}

// A restart starts every alarm and device in its last notified state (the
// file of NotifiedStates): what still stands is not notified again, what
// changed meanwhile is.
struct RestartCase {
    const char *name;
    // Holds the file's text: one line per state, in the form kind, name and state separated by
    // tabs.
    const char *file; // the states kept before the restart
    // Only `answered` decides between answer(temperature, 0) and silence(0). The temperature is
    // ignored for a silent poll.
    bool answered;    // the first poll after the restart: answered with `temperature`, or silent
    uint16_t temperature = 0;
    std::vector<std::string> statuses; // Alarm_Status of the notifications made
    const char *file_after;
};

class RestartTest : public MonitorTest
{
  protected:
    // The pid keeps concurrent test processes from sharing one file.
    std::string path_ =
        std::string(testing::TempDir()) + "regwatch-notified-" + std::to_string(getpid());
    // Removes the file after each test, so no case reads what an earlier test left behind.
    ~RestartTest() override { std::remove(path_.c_str()); }

    void write(const char *text)
    {
        // Mode "w" truncates, so an empty text leaves an existing but empty file.
        FILE *file = std::fopen(path_.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text, file);
        std::fclose(file);
    }

    std::string read() const
    {
        std::string text;
        FILE *file = std::fopen(path_.c_str(), "r");
        // A missing file gives "(none)". This tells it apart from an empty file, whose text is "".
        if (!file)
            return "(none)";
        char buffer[512];
        // Reads in chunks of up to 511 characters and joins them, so longer lines come back whole.
        while (std::fgets(buffer, sizeof buffer, file))
            text += buffer;
        std::fclose(file);
        return text;
    }
};

TEST_F(RestartTest, StatesNotifiedBeforeARestartAreNotNotifiedAgain)
{
    // In the last case, door's kept raised state meets a door bit that is clear in answer(85, 0),
    // so Closed is notified. It follows temperature's High, in the order of the config's alarms.
    const RestartCase cases[] = {
        {.name = "raised before, still raised",
         .file = "alarm\ttemperature\traised\n",
         .answered = true,
         .temperature = 85,
         .statuses = {},
         .file_after = "alarm\ttemperature\traised\n"},
        {.name = "raised before, cleared meanwhile",
         .file = "alarm\ttemperature\traised\n",
         .answered = true,
         .temperature = 20,
         .statuses = {"Normal"},
         .file_after = "alarm\ttemperature\tnormal\n"},
        {.name = "normal before, raised meanwhile",
         .file = "alarm\ttemperature\tnormal\n",
         .answered = true,
         .temperature = 85,
         .statuses = {"High"},
         .file_after = "alarm\ttemperature\traised\n"},
        {.name = "nothing kept: raised is notified",
         .file = "",
         .answered = true,
         .temperature = 85,
         .statuses = {"High"},
         .file_after = "alarm\ttemperature\traised\n"},
        {.name = "lost before, still lost",
         .file = "device\tPLC-1\tlost\n",
         .answered = false,
         .statuses = {},
         .file_after = "device\tPLC-1\tlost\n"},
        {.name = "lost before, answering again",
         .file = "device\tPLC-1\tlost\n",
         .answered = true,
         .temperature = 20,
         .statuses = {"Communication restored"},
         .file_after = "device\tPLC-1\tok\n"},
        {.name = "unreadable lines are skipped",
         .file = "garbage\nalarm\ttemperature\n\tx\ty\n",
         .answered = true,
         .temperature = 85,
         .statuses = {"High"},
         .file_after = "alarm\ttemperature\traised\n"},
        {.name = "each alarm has its own state",
         .file = "alarm\tdoor\traised\n",
         .answered = true,
         .temperature = 85,
         .statuses = {"High", "Closed"},
         .file_after = "alarm\tdoor\tnormal\nalarm\ttemperature\traised\n"},
    };
    for (const RestartCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the file first, then loads it into a fresh NotifiedStates and
        // Monitor, so no state carries over between cases.
        write(c.file);
        NotifiedStates notified(path_);
        std::vector<Notification> sent;
        Monitor restarted(
            config_, plans_, [&](const Notification &n) { sent.push_back(n); }, &notified);
        // A single poll at time 1000 is enough to decide whether the kept state is notified again.
        restarted.apply(c.answered ? answer(c.temperature, 0) : silence(0), 1000);
        std::vector<std::string> statuses;
        for (const Notification &n : sent)
            statuses.push_back(n.status);
        EXPECT_EQ(statuses, c.statuses);
        // The file then holds whatever state each alarm or device had after this poll, including
        // states that were kept without notifying.
        EXPECT_EQ(read(), c.file_after);
    }
}

TEST_F(RestartTest, ForgetRemovesTheFileAndAnEmptyPathKeepsNothing)
{
    write("alarm\ttemperature\traised\n");
    NotifiedStates notified(path_);
    // Deletes the file and also clears the loaded states, so `get` no longer finds temperature.
    notified.forget();
    EXPECT_EQ(read(), "(none)");
    EXPECT_FALSE(notified.get(NotifiedStates::Kind::alarm, "temperature"));

    // With an empty path nothing is kept, not even in memory: `get` fails right after `set`.
    NotifiedStates nowhere("");
    nowhere.set(NotifiedStates::Kind::alarm, "temperature", "raised");
    EXPECT_FALSE(nowhere.get(NotifiedStates::Kind::alarm, "temperature"));
    // A name that would break its line is not kept.
    NotifiedStates kept(path_);
    // A newline in the name would split its line in the file, so this `set` stores nothing and the
    // file is never created.
    kept.set(NotifiedStates::Kind::alarm, "two\nlines", "raised");
    EXPECT_EQ(read(), "(none)");
}

} // namespace
