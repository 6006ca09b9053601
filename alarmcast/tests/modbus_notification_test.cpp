// The Modbus poller's handling of one notification text: output, alert text,
// recipients and what happens with texts that are no usable notification.
#include <gtest/gtest.h>

#include <regex>

#include "captured_output.h"
#include "modbus/modbus_poller.h"
#include "test_support.h"

namespace
{

// Each test builds a fresh fixture, so every test starts with an empty temporary directory and an
// empty queue; handle() is the only way the tests feed a text in.
class ModbusNotificationTest : public testing::Test
{
  protected:
    // Runs one text through handle_modbus_notification with standard output captured, writes
    // whatever was queued, and returns the spool files then listed in the temporary directory.
    // Repeated calls within one test see the files of earlier calls too.
    std::vector<SpoolFile> handle(const std::string &text)
    {
        testsupport::CapturedStdout captured;
        handle_modbus_notification(text.c_str(), prefix_.c_str(), queue_.sink(AlertOrigin::modbus));
        // Taken while the capture is still alive, so output_ holds exactly what this one call
        // printed.
        output_ = captured.take();
        // Pending Modbus entries equal to the whole queue size means no alert landed under another
        // origin.
        EXPECT_EQ(queue_.queue.pending(AlertOrigin::modbus), queue_.queue.size());
        EXPECT_TRUE(queue_.write_all());
        return spool_files(dir_.path());
    }

    // The alert text with its timestamp replaced by "T".
    static std::string body(const SpoolFile &file)
    {
        // Compiled once and shared by all calls; "Timestamp: 2024-03-01 14:05:09, " becomes
        // "Timestamp: T, ", so expected texts need no clock.
        static const std::regex stamp("Timestamp: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, ");
        return std::regex_replace(file.content, stamp, "Timestamp: T, ");
    }

    TempDir dir_;
    // Built from dir_, which is declared before it and so constructed first; moving this member
    // above dir_ would read a TempDir that does not exist yet.
    std::string prefix_ = dir_.file("send_sms");
    std::string output_;
    TestQueue queue_;
};

const char kNotification[] =
    R"({"Device_ID": "PLC-1", "Notification_Recipient": "+111,+222", )"
    R"("Register_Name": "Temperature", "Value": 85, "Alarm_Status": "High"})";
const char kAlert[] = "Timestamp: T, Device Id: PLC-1, Register Name: Temperature, Value: 85, "
                      "Alarm Status: High.";

TEST_F(ModbusNotificationTest, OneFilePerRecipientWithTheSameAlert)
{
    const std::vector<SpoolFile> files = handle(kNotification);
    EXPECT_EQ(output_, std::string("\n") + kNotification + "\n");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(body(files[0]), std::string("To: +111\n\n") + kAlert);
    EXPECT_EQ(body(files[1]), std::string("To: +222\n\n") + kAlert);
    // Both headers "To: +111" and "To: +222" are 8 characters long, so the rest of each file, real
    // timestamp included, must match: one alert text for all recipients.
    EXPECT_EQ(files[0].content.substr(8), files[1].content.substr(8));
    // Counted once per notification, not once per recipient.
    EXPECT_EQ(queue_.status.get(StatusCounter::modbus_notifications), 1u);
}

TEST_F(ModbusNotificationTest, ValueAsStringGivesTheSameAlert)
{
    const std::vector<SpoolFile> files = handle(
        R"({"Device_ID": "PLC-1", "Notification_Recipient": "+111", "Register_Name": "Temperature",)"
        R"( "Value": "85", "Alarm_Status": "High"})");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(body(files[0]), std::string("To: +111\n\n") + kAlert);
}

TEST_F(ModbusNotificationTest, MissingMembersFormatAsEmptyTexts)
{
    const std::vector<SpoolFile> files =
        handle(R"({"Notification_Recipient": "+111", "Value": null, "Alarm_Status": true})");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(body(files[0]), "To: +111\n\nTimestamp: T, Device Id: , Register Name: , Value: , "
                              "Alarm Status: true.");
}

TEST_F(ModbusNotificationTest, AlertTextIsCutAt1079Characters)
{
    // The status text alone is 2000 characters, far past the bound; the file is the 10-character
    // header "To: +111\n\n" plus 1079 characters of alert.
    const std::vector<SpoolFile> files = handle(R"({"Notification_Recipient": "+111", )"
                                                R"("Alarm_Status": ")" +
                                                std::string(2000, 'h') + "\"}");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].content.size(), std::string("To: +111\n\n").size() + 1079);
    // The last character is still an 'h', so the cut falls inside the status text and drops the
    // closing period.
    EXPECT_EQ(files[0].content.back(), 'h');
}

TEST_F(ModbusNotificationTest, UnusableTextsArePrintedAndDropped)
{
    for (const char *text :
         {"not json", "[1, 2]", "85", "\"text\"", R"({"Device_ID": "PLC-1", "Value": 85})",
          R"({"Notification_Recipient": ",,", "Value": 85})"}) {
        // The list of spool files must still be empty after each text, so none of the six queued
        // anything.
        EXPECT_TRUE(handle(text).empty()) << text;
        EXPECT_EQ(output_, std::string("\n") + text + "\n");
    }
    // Four of them are no JSON object; the last two are objects without a
    // usable recipient.
    EXPECT_EQ(queue_.status.get(StatusCounter::modbus_malformed), 4u);
}

} // namespace
