// Flood protection end to end, with the real SMS daemon (smstools3's smsd in
// its testing mode, without a modem) consuming the spool: a burst limited to
// a few single SMS and digests per recipient, the chattering hold-off, the
// final digest at SIGTERM, the silence watchdog, and the per-recipient counts
// that alarmcast prints at the stop.
#include "e2e_fixture.h"
#include "process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

namespace
{

using testsupport::Child;

const char kSmsd[] = "/usr/sbin/smsd";

// smsd in testing mode with its folders in `dir`; its outgoing folder is
// the spool alarmcast writes to.
class Smsd
{
  public:
    Smsd(const std::string &dir, const std::string &outgoing) : dir_(dir)
    {
        mkdir(dir.c_str(), 0755);
        for (const char *sub : {"checked", "failed", "incoming", "sent"})
            mkdir((dir + "/" + sub).c_str(), 0755);
        write_file(dir + "/smsd.conf",
                   "devices = GSM1\n"
                   "outgoing = " +
                       outgoing +
                       "\n"
                       "checked = " +
                       dir + "/checked\nfailed = " + dir + "/failed\nincoming = " + dir +
                       "/incoming\nsent = " + dir + "/sent\nlogfile = " + dir +
                       "/smsd.log\ninfofile = " + dir + "/smsd.info\npidfile = " + dir +
                       "/smsd.pid\nloglevel = 7\ndelaytime = 1\n\n"
                       "[GSM1]\ndevice = /dev/null\nmodem_disabled = yes\n"
                       "incoming = no\n");
        // smsd is a host program: never run it under the target's emulator.
        child_ = std::make_unique<Child>(
            std::vector<std::string>{kSmsd, "-c", dir + "/smsd.conf", "-t"},
            std::vector<std::string>{}, dir + "/smsd.out", dir + "/smsd.err", false);
    }
    ~Smsd()
    {
        // smsd starts helper processes; its pidfile names the main one.
        const std::string pid = read_file(dir_ + "/smsd.pid");
        if (std::atoi(pid.c_str()) > 0)
            kill(std::atoi(pid.c_str()), SIGTERM);
        child_->stop(SIGTERM, 10000);
    }
    Smsd(const Smsd &) = delete;
    Smsd &operator=(const Smsd &) = delete;

    std::vector<SpoolFile> in(const char *sub) const { return spool_files(dir_ + "/" + sub); }
    std::string log() const { return read_file(dir_ + "/smsd.log"); }
    // What smsd said, for failure messages.
    std::string report() const
    {
        return log() + read_file(dir_ + "/smsd.out") + read_file(dir_ + "/smsd.err");
    }

  private:
    std::string dir_;
    std::unique_ptr<Child> child_;
};

// GSM 7-bit SMS-SUBMIT PDU (as smsd logs it) back to its number and text.
// The texts of these tests use characters that GSM and ASCII code alike.
bool decode_pdu(const std::string &hex, std::string &number, std::string &text)
{
    std::vector<unsigned> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    std::size_t at = 1 + (bytes.empty() ? 0 : bytes[0]); // service centre
    if (at + 4 > bytes.size())
        return false;
    const unsigned first = bytes[at++];
    ++at; // message reference
    const unsigned digits = bytes[at++];
    ++at; // type of number
    number.clear();
    for (unsigned i = 0; i < digits; ++i) {
        const unsigned octet = bytes[at + i / 2];
        number += static_cast<char>('0' + ((i % 2) ? octet >> 4 : octet & 0x0F));
    }
    at += (digits + 1) / 2;
    at += 2;                                    // protocol identifier, coding scheme
    const unsigned validity = (first >> 3) & 3; // 2: one octet, 1 and 3: seven
    at += validity == 2 ? 1 : (validity == 0 ? 0 : 7);
    if (at >= bytes.size())
        return false;
    const unsigned septets = bytes[at++];
    text.clear();
    for (unsigned i = 0; i < septets; ++i) {
        const unsigned bit = i * 7;
        const std::size_t byte = at + bit / 8;
        unsigned value = bytes[byte] >> (bit % 8);
        if (bit % 8 > 1 && byte + 1 < bytes.size())
            value |= bytes[byte + 1] << (8 - bit % 8);
        text += static_cast<char>(value & 0x7F);
    }
    return true;
}

// Per recipient, the counts of the line alarmcast prints at the stop.
struct StopCounts {
    long long sent = 0, digested = 0, digests = 0, suppressed = 0;
};

// The end-to-end fixture with what the flood tests read besides: the status
// as JSON and the counts of the stop lines.
class AlarmcastFlood : public AlarmcastE2E
{
  protected:
    // `ubus -S call alarmcast status`: the reply as compact JSON.
    std::string status_json() const
    {
        return testsupport::run(
                   dir_, {UBUS_BIN, "-s", socket_, "-S", "call", "alarmcast", "status"}, env())
            .out;
    }

    void start_modbus_data(const std::vector<std::string> &replies)
    {
        std::string lines;
        for (const std::string &reply : replies)
            lines += reply + "\n";
        write_file(dir_.file("replies"), lines);
        AlarmcastE2E::start_modbus_data();
    }

    std::map<std::string, StopCounts> stop_counts() const
    {
        static const std::regex line("\nRecipient (\\S+): (\\d+) alerts? sent one by one, (\\d+) "
                                     "in (\\d+) digests?, (\\d+) suppressed\n");
        std::map<std::string, StopCounts> counts;
        const std::string text = out();
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
            counts[(*it)[1]] = {std::stoll((*it)[2]), std::stoll((*it)[3]), std::stoll((*it)[4]),
                                std::stoll((*it)[5])};
        return counts;
    }

    bool wait_for_output(const std::string &text, std::size_t times = 1,
                         int timeout_ms = 60000) const
    {
        return wait_until([&] { return count_of(out(), text) >= times; }, timeout_ms);
    }
};

const std::string kLimited = R"(config alarmcast 'spool'
	option outgoing_path '@SPOOL@/send_sms'
	option sms_limit '@LIMIT@'
	option sms_limit_window '600'
	option chatter_holdoff '600'

)" + isolator_q2_rule("101", "+111,+222");

// Digest: 240 alerts ... -> 240; -1 for a file that is no digest.
long long digest_count(const std::string &content)
{
    static const std::regex digest("\n\nDigest: (\\d+) alerts? ");
    std::smatch match;
    return std::regex_search(content, match, digest) ? std::stoll(match[1]) : -1;
}

bool taken_by_smsd(const std::string &spool, const Smsd &smsd, std::size_t files)
{
    return spool_files(spool).empty() &&
           smsd.in("checked").size() + smsd.in("sent").size() + smsd.in("failed").size() >= files;
}

// 500 events for two recipients, limit 10 SMS per 600 s, hold-off 600 s. The
// values come in pairs (0 0 1 1 2 2 3 3 0 0 ...): the second of each pair
// repeats the value that went out and is suppressed. Of the 250 others, 10
// go out one by one and 240 are held; SIGTERM writes them as one digest per
// recipient. smsd accepts every file.
TEST_F(AlarmcastFlood, BurstGivesTenSinglesAndADigestPerRecipientAndLosesNothing)
{
    if (access(kSmsd, X_OK) != 0)
        GTEST_SKIP() << "smstools (smsd) is not installed";
    constexpr int kPublished = 500;
    Smsd smsd(dir_.file("smsd"), spool_);
    start_ubusd();
    std::vector<std::string> messages;
    for (int i = 0; i < kPublished; ++i)
        messages.push_back(isolator_point((i / 2) % 4));
    start_publisher(messages);
    start_alarmcast(replace_all(kLimited, "@LIMIT@", "10"));
    ASSERT_TRUE(wait_for_output("\nRate limit: 10 SMS per recipient in 600 s")) << out();
    ASSERT_TRUE(wait_for_output("\n[iec/data]  ", kPublished)) << count_of(out(), "[iec/data]");
    // smsd takes the files out of the spool: count them by their lines.
    ASSERT_TRUE(wait_for_output("\n SMS file is created \n", 20)) << out();
    // Before the stop: per recipient, 240 held and 250 suppressed in the status.
    const std::string held = R"("+111":{"held":240,"digested":0,"suppressed":250},)"
                             R"("+222":{"held":240,"digested":0,"suppressed":250}})";
    ASSERT_TRUE(wait_until([&] { return status_json().find(held) != std::string::npos; }, 20000))
        << status_json();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop_cleanly();
    const std::map<std::string, StopCounts> counts = stop_counts();
    ASSERT_EQ(counts.size(), 2u) << out();
    for (const auto &[number, c] : counts) {
        EXPECT_EQ(c.sent, 10) << number;
        EXPECT_EQ(c.digested, 240) << number;
        EXPECT_EQ(c.digests, 1) << number;
        EXPECT_EQ(c.suppressed, 250) << number;
    }

    ASSERT_TRUE(wait_until([&] { return taken_by_smsd(spool_, smsd, 22); }, 60000))
        << spool_files(spool_).size() << " files still in the spool\n"
        << smsd.report();
    EXPECT_TRUE(smsd.in("failed").empty());
    std::map<std::string, long long> singles, digests, digested;
    for (const char *sub : {"checked", "sent"}) {
        for (const SpoolFile &file : smsd.in(sub)) {
            const std::string to = file.content.substr(4, 4);
            const long long count = digest_count(file.content);
            if (count < 0) {
                ++singles[to];
                EXPECT_NE(file.content.find("Type Id: M_DP_NA_1"), std::string::npos);
            } else {
                ++digests[to];
                digested[to] += count;
            }
        }
    }
    for (const char *number : {"+111", "+222"}) {
        EXPECT_LE(singles[number], 10) << number;
        EXPECT_EQ(digests[number], 1) << number;
        // published = sent individually + in digests + suppressed, exactly
        EXPECT_EQ(singles[number] + digested[number] + counts.at(number).suppressed, kPublished)
            << number;
    }
    EXPECT_EQ(count_of(out(), "\nDigest of 240 held alerts for "), 2u) << out();
}

// One single SMS, then a digest of the two alerts held behind it, both sent
// by smsd: the logged PDU of the digest decodes to the number and the whole
// text in one GSM 7-bit part.
TEST_F(AlarmcastFlood, DigestIsSentBySmsdAsOnePart)
{
    if (access(kSmsd, X_OK) != 0)
        GTEST_SKIP() << "smstools (smsd) is not installed";
    Smsd smsd(dir_.file("smsd"), spool_);
    start_ubusd();
    start_publisher({isolator_point(1), isolator_point(2), isolator_point(3)});
    std::string package = replace_all(kLimited, "@LIMIT@", "1");
    package = replace_all(package, "'+111,+222'", "'+111'");
    start_alarmcast(package);
    ASSERT_TRUE(wait_for_output("\n[iec/data]  ", 3)) << out();
    ASSERT_TRUE(wait_for_output("\n SMS file is created \n", 1)) << out();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop_cleanly();
    ASSERT_TRUE(wait_until([&] { return smsd.in("sent").size() == 2; }, 60000)) << smsd.report();
    std::string digest;
    for (const SpoolFile &file : smsd.in("sent"))
        if (digest_count(file.content) == 2)
            digest = file.content.substr(file.content.find("\n\n") + 2);
    ASSERT_NE(digest, "");
    static const std::regex pdu("PDU to 111: AT\\+CMGS=\\d+ ([0-9A-F]+)");
    std::vector<std::string> texts;
    const std::string log = smsd.log();
    for (std::sregex_iterator it(log.begin(), log.end(), pdu), end; it != end; ++it) {
        std::string number, text;
        ASSERT_TRUE(decode_pdu((*it)[1], number, text));
        EXPECT_EQ(number, "111");
        texts.push_back(text);
    }
    ASSERT_EQ(texts.size(), 2u) << log;
    EXPECT_EQ(texts[1], digest);
    EXPECT_EQ(digest.rfind("Digest: 2 alerts ", 0), 0u) << digest;
    EXPECT_NE(digest.find(" ioa 101 Isolator Q2 faulty; "), std::string::npos) << digest;
}

// The Modbus path: a point is Device_ID/Register_Name, its state the value
// with the alarm status. A repeat is suppressed, the rest beyond the limit
// goes out as a digest at the stop.
TEST_F(AlarmcastFlood, ModbusNotificationsAreLimitedPerRecipient)
{
    start_ubusd();
    std::vector<std::string> replies;
    for (const char *value : {"85", "85", "86", "87", "88"})
        replies.push_back(R"({"message": {"Device_ID": "PLC-1", "Register_Name": "Temperature", )"
                          R"("Notification_Recipient": "+5", "Alarm_Status": "High", "Value": )" +
                          std::string(value) + "}}");
    start_modbus_data(replies);
    start_alarmcast(R"(config alarmcast 'spool'
	option outgoing_path '@SPOOL@/send_sms'
	option sms_limit '2'
	option sms_limit_window '600'
	option chatter_holdoff '600'
)");
    ASSERT_TRUE(wait_for_output("\"Value\":88", 1)) << out();
    ASSERT_TRUE(wait_for_files(2)) << out();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop_cleanly();
    const std::vector<SpoolFile> written = files();
    ASSERT_EQ(written.size(), 3u) << out();
    EXPECT_NE(written[0].content.find("Value: 85, Alarm Status: High."), std::string::npos);
    EXPECT_NE(written[1].content.find("Value: 86, Alarm Status: High."), std::string::npos);
    static const std::regex digest(
        "To: \\+5\n\nDigest: 2 alerts [0-9:-]+: [0-9:]+ "
        "PLC-1/Temperature 88 High; [0-9:]+ PLC-1/Temperature 87 High\\.");
    EXPECT_TRUE(std::regex_match(written[2].content, digest)) << written[2].content;
    const StopCounts c = stop_counts()["+5"];
    EXPECT_EQ(c.sent, 2);
    EXPECT_EQ(c.digested, 2);
    EXPECT_EQ(c.suppressed, 1);
}

// Without the options, a burst gives one file per event and recipient, as
// always, and no flood protection line.
TEST_F(AlarmcastFlood, WithoutOptionsEveryAlertIsWritten)
{
    start_ubusd();
    std::vector<std::string> messages;
    for (int i = 0; i < 20; ++i)
        messages.push_back(isolator_point(1));
    start_publisher(messages);
    std::string package = kLimited;
    for (const char *line : {"\toption sms_limit '@LIMIT@'\n", "\toption sms_limit_window '600'\n",
                             "\toption chatter_holdoff '600'\n"})
        package = replace_all(package, line, "");
    start_alarmcast(package);
    ASSERT_TRUE(wait_for_files(40, 60000)) << out();
    // Without protection its table in the status is empty.
    EXPECT_NE(status_json().find(R"("flood_protection":{}})"), std::string::npos) << status_json();
    stop_cleanly();
    EXPECT_EQ(files().size(), 40u);
    EXPECT_EQ(out().find("Rate limit"), std::string::npos);
    EXPECT_EQ(out().find("\nRecipient "), std::string::npos);
}

// The publisher is silent (none at all): one alert after the timeout; the
// Modbus service appears later: one alert that it is back.
TEST_F(AlarmcastFlood, SilenceWatchdogAlertsOnceAndAgainWhenDataReturns)
{
    start_ubusd();
    start_alarmcast(R"(config alarmcast 'spool'
	option outgoing_path '@SPOOL@/send_sms'
	option iec_silence_timeout '2'
	option modbus_silence_timeout '2'
	option silence_recipient '+999'
)");
    ASSERT_TRUE(wait_for_files(2, 20000)) << out();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    start_modbus_data({});
    ASSERT_TRUE(wait_for_files(3, 20000)) << out();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::vector<SpoolFile> written = files();
    ASSERT_EQ(written.size(), 3u) << out();
    std::vector<std::string> texts;
    for (const SpoolFile &file : written)
        texts.push_back(without_timestamp(file.content));
    std::sort(texts.begin(), texts.begin() + 2);
    EXPECT_EQ(texts[0], "To: +999\n\nTimestamp: T, alarmcast: no IEC data for 2 seconds.");
    EXPECT_EQ(texts[1], "To: +999\n\nTimestamp: T, alarmcast: no Modbus service for 2 seconds.");
    EXPECT_EQ(texts[2].rfind("To: +999\n\nTimestamp: T, alarmcast: Modbus service again after ", 0),
              0u)
        << texts[2];
    EXPECT_NE(out().find("\nalarmcast: no IEC data for 2 seconds\n"), std::string::npos);
    stop_cleanly();
}

} // namespace
