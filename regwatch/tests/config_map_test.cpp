// The configuration mapper: UCI text in, records and warnings out.
#include "config_map.h"
#include "config_reply.h"

#include <gtest/gtest.h>

#include "daemonkit/platform.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

using namespace regwatch;

// Adds a NUL so an empty text can be given a one-byte stream holding it; for any other text,
// fmemopen sees only the text's own bytes. The result's size is then never zero.
MappedConfig map_text(std::string text)
{
    text.push_back('\0');
    FILE *stream = fmemopen(text.data(), text.size() - 1 ? text.size() - 1 : 1, "r");
    uci_context *ctx = uci_alloc_context();
    uci_package *package = nullptr;
    MappedConfig mapped;
    // The package is imported under the name "regwatch". A parse failure becomes a single warning
    // in place of a mapped configuration.
    if (uci_import(ctx, stream, "regwatch", &package, true) == UCI_OK)
        mapped = map_config(package);
    else
        mapped.package.warnings.push_back("uci parse error");
    // mapped is returned after the UCI context is freed, so map_config must keep its own copies of
    // what it uses.
    uci_free_context(ctx);
    std::fclose(stream);
    return mapped;
}

// Matches part as a substring of any message. Cases with an empty expected message check for no
// warnings instead.
bool has_message(const std::vector<std::string> &messages, const std::string &part)
{
    for (const std::string &m : messages)
        if (m.find(part) != std::string::npos)
            return true;
    return false;
}

// A TCP device with only a host. The reply test shows that its name comes from the section, 'plc',
// and that its port defaults to 502.
const char kDevice[] = "config device 'plc'\n\toption host '10.0.0.2'\n";

TEST(ConfigMap, AFullConfiguration)
{
    const MappedConfig m = map_text(R"(
config regwatch
	option queue_size '16'

config device 'plc'
	option name 'PLC-1'
	option host 'plc.local'
	option port '1502'
	option unit_id '7'
	option poll_interval '500'
	option response_timeout '250'
	option retries '3'
	option notification_recipient '+999'
	option text_lost 'PLC silent'
	option text_restored 'PLC back'

config device 'meter'
	option serial_device '/dev/ttyUSB0'
	option baud_rate '19200'
	option parity 'even'
	option data_bits '8'
	option stop_bits '1'
	option unit_id '16'

config alarm 'boiler'
	option device 'PLC-1'
	option register_type 'input'
	option address '0x100'
	option data_type 'float32'
	option word_order 'cdab'
	option condition 'above'
	option threshold '80.5'
	option hysteresis '2'
	option register_name 'Boiler'
	option notification_recipient '+111,+222'
	option text_raised 'Too hot'
	option text_cleared 'Fine'

config alarm 'door'
	option device 'meter'
	option address '0100'
	option data_type 'bit'
	option bit '15'
	option condition 'bit_clear'
	option notification_recipient '+333'

config alarm 'pump'
	option device 'PLC-1'
	option register_type 'coil'
	option address '5'
	option notification_recipient '+444'
)");
    // gtest streams the message only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(m.warnings().empty()) << m.warnings().front();
    const Config &c = m.config;
    EXPECT_EQ(c.settings.queue_size, 16u);
    ASSERT_EQ(c.devices.size(), 2u);
    EXPECT_EQ(c.devices[0].name, "PLC-1");
    EXPECT_EQ(c.devices[0].transport, Transport::tcp);
    EXPECT_EQ(c.devices[0].host, "plc.local");
    EXPECT_EQ(c.devices[0].port, 1502);
    EXPECT_EQ(c.devices[0].unit_id, 7);
    EXPECT_EQ(c.devices[0].poll_interval_ms, 500);
    EXPECT_EQ(c.devices[0].response_timeout_ms, 250);
    EXPECT_EQ(c.devices[0].retries, 3);
    EXPECT_EQ(c.devices[0].text_lost, "PLC silent");
    // Device 'meter' has no name option and takes its section name.
    EXPECT_EQ(c.devices[1].name, "meter");
    // No transport option is given: a serial_device alone makes the device RTU.
    EXPECT_EQ(c.devices[1].transport, Transport::rtu);
    EXPECT_EQ(c.devices[1].baud_rate, 19200);
    EXPECT_EQ(c.devices[1].parity, Parity::even);
    EXPECT_EQ(c.devices[1].unit_id, 16);
    ASSERT_EQ(c.alarms.size(), 3u);
    const AlarmConfig &boiler = c.alarms[0];
    // The alarm names its device by name, "PLC-1", and stores its index.
    EXPECT_EQ(boiler.device, 0u);
    EXPECT_EQ(boiler.kind, RegisterKind::input);
    // '0x100' is read as hexadecimal, 256.
    EXPECT_EQ(boiler.address, 256);
    EXPECT_EQ(boiler.type, DataType::float32);
    EXPECT_EQ(boiler.order, WordOrder::cdab);
    EXPECT_EQ(boiler.condition.kind, ConditionKind::above);
    EXPECT_EQ(boiler.condition.threshold, 80.5);
    EXPECT_EQ(boiler.condition.hysteresis, 2);
    EXPECT_EQ(boiler.register_name, "Boiler");
    EXPECT_EQ(boiler.recipients, "+111,+222");
    EXPECT_EQ(boiler.text_raised, "Too hot");
    const AlarmConfig &door = c.alarms[1];
    EXPECT_EQ(door.device, 1u);
    EXPECT_EQ(door.kind, RegisterKind::holding); // the default
    EXPECT_EQ(door.address, 100);                // a leading zero is not octal
    EXPECT_EQ(door.bit, 15);
    EXPECT_EQ(door.register_name, "door"); // the section name
    const AlarmConfig &pump = c.alarms[2];
    // With register_type coil and no data_type, condition or texts, the alarm gets boolean,
    // bit_set and the texts "Alarm" and "Normal".
    EXPECT_EQ(pump.type, DataType::boolean);
    EXPECT_EQ(pump.condition.kind, ConditionKind::bit_set);
    EXPECT_EQ(pump.text_raised, "Alarm");
    EXPECT_EQ(pump.text_cleared, "Normal");
}

// Each case: the sections after kDevice, the warning expected, and how many
// alarms are kept.
struct BadCase {
    const char *sections;
    const char *message;
    std::size_t alarms;
};

// A bad value gives the option's default; only an alarm that cannot work is
// left out, and its warning says so.
TEST(ConfigMap, BadAlarmValuesGiveTheirDefaultOrLeaveTheAlarmOut)
{
    // base gives address '1' and no condition. A case that sets address again relies on the later
    // option replacing base's.
    const char *base = "config alarm 'a'\n\toption device 'plc'\n\toption address '1'\n"
                       "\toption notification_recipient '+1'\n";
    // 300 bytes, beyond the 255 the mapper allows for a text.
    const std::string long_name(300, 'x');
    const std::string long_name_line = "\toption condition 'above'\n\toption threshold '1'\n"
                                       "\toption register_name '" +
                                       long_name + "'\n";
    // An alarms count of 0 means the case left the alarm out; 1 means a default applied or nothing
    // was wrong. The number rules differ by option: hex is accepted for thresholds ('0x8000') and
    // addresses ('0x1F'), but '0x2' for hysteresis and the hex float '0x1p3' are refused. Address
    // 65535 with u32 needs 65535 and 65536, so it runs past the end.
    const BadCase cases[] = {
        {"\toption condition 'above'\n", "alarm 'a': 'threshold' is missing; left out", 0},
        {"\toption condition 'above'\n\toption threshold 'hot'\n",
         "alarm 'a': option 'threshold': 'hot' is not a number; not set", 0},
        {"\toption condition 'above'\n\toption threshold 'inf'\n", "'inf' is not a number", 0},
        {"\toption condition 'abve'\n\toption threshold '1'\n",
         "alarm 'a': option 'condition': 'abve' is not one of: above, below, equal, not_equal, "
         "bit_set, bit_clear; not set",
         0},
        {"\toption threshold '1'\n", "alarm 'a': 'condition' is missing; left out", 0},
        {"\toption condition 'bit_set'\n",
         "alarm 'a': condition bit_set needs data_type bool or bit; left out", 0},
        {"\toption condition 'above'\n\toption threshold '1'\n\toption data_type 'bool'\n",
         "alarm 'a': data_type bool does not fit register_type holding; left out", 0},
        {"\toption condition 'above'\n\toption threshold '1'\n\toption register_type 'coil'\n"
         "\toption data_type 'u16'\n",
         "data_type u16 does not fit register_type coil", 0},
        {"\toption data_type 'bit'\n\toption bit '16'\n",
         "alarm 'a': option 'bit': '16' is too large (at most 15); the default '0' applies", 1},
        {"\toption condition 'above'\n\toption threshold '1'\n\toption hysteresis '-1'\n",
         "alarm 'a': option 'hysteresis': '-1' is negative; the default '0' applies", 1},
        {"\toption condition 'above'\n\toption threshold '1'\n\toption address '65536'\n",
         "alarm 'a': option 'address': '65536' is too large (at most 65535); the default '0' "
         "applies",
         1},
        {"\toption condition 'above'\n\toption threshold '1'\n\toption address '65535'\n"
         "\toption data_type 'u32'\n",
         "alarm 'a': the value runs past address 65535; left out", 0},
        {"\toption condition 'above'\n\toption threshold '1'\n\toption address '-1'\n",
         "alarm 'a': option 'address': '-1' is negative; the default '0' applies", 1},
        {"\toption condition 'above'\n\toption threshold '1'\n\toption address '1x'\n",
         "alarm 'a': option 'address': '1x' is not a whole number; the default '0' applies", 1},
        {"\toption condition 'above'\n\toption threshold '1'\n\toption device 'nope'\n",
         "alarm 'a': no usable device named 'nope'; left out", 0},
        {"\toption condition 'above'\n\toption threshold '1'\n\tlist register_name 'x'\n",
         "alarm 'a': option 'register_name' is a list but takes one value; not set", 1},
        // A text over 255 bytes no longer silences the alarm.
        {long_name_line.c_str(),
         "alarm 'a': option 'register_name': a text of 300 bytes is longer than 255; cut to its "
         "first 255 bytes",
         1},
        {"\toption condition 'above'\n\toption threshold '1'\n\toption hysteresis '0x2'\n",
         "alarm 'a': option 'hysteresis': '0x2' is not a number; the default '0' applies", 1},
        {"\toption condition 'above'\n\toption threshold '0x1p3'\n", "'0x1p3' is not a number", 0},
        {"\toption condition 'equal'\n\toption threshold '0x8000'\n", "", 1},
        {"\toption condition 'above'\n\toption threshold '-1.5e1'\n", "", 1},
        {"\toption condition 'above'\n\toption threshold '1'\n\toption address '0x1F'\n", "", 1},
        {"\toption condition 'above'\n\toption threshold '1'\n", "", 1},
    };
    // SCOPED_TRACE prints the case's option lines with any failure inside the loop.
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.sections);
        const MappedConfig m = map_text(std::string(kDevice) + base + c.sections);
        EXPECT_EQ(m.config.alarms.size(), c.alarms);
        // An empty expected message means the configuration must map without any warning.
        if (*c.message) {
            EXPECT_TRUE(has_message(m.warnings(), c.message))
                << "wanted: " << c.message
                << (m.warnings().empty() ? "" : "\ngot: " + m.warnings().front());
        } else {
            EXPECT_TRUE(m.warnings().empty()) << m.warnings().front();
        }
    }
}

TEST(ConfigMap, BadDeviceValuesGiveTheirDefaultOrLeaveTheDeviceOut)
{
    // Whether device 'd' survives shows in the alarm count, since the alarm refers to 'd'. The
    // 'plc' case clashes with kDevice's section name and is left out.
    const BadCase cases[] = {
        {"config device 'd'\n\toption port '502'\n",
         "device 'd': a TCP device needs 'host'; left out", 0},
        {"config device 'd'\n\toption transport 'rtu'\n\toption host 'x'\n",
         "device 'd': an RTU device needs 'serial_device'; left out", 0},
        {"config device 'd'\n\toption host 'x'\n\toption port '0'\n",
         "device 'd': option 'port': '0' is zero; the default '502' applies", 1},
        {"config device 'd'\n\toption host 'x'\n\toption unit_id '256'\n",
         "device 'd': option 'unit_id': '256' is too large (at most 255); the default '1' applies",
         1},
        // Hexadecimal only for register addresses and thresholds; no sign on
        // a number that cannot be negative.
        {"config device 'd'\n\toption host 'x'\n\toption unit_id '0x10'\n",
         "'0x10' is not a whole number; the default '1' applies", 1},
        {"config device 'd'\n\toption host 'x'\n\toption port '+502'\n",
         "'+502' is not a whole number; the default '502' applies", 1},
        {"config device 'd'\n\toption host 'x'\n\toption retries ' 2'\n",
         "' 2' is not a whole number; the default '2' applies", 1},
        {"config device 'd'\n\toption serial_device '/dev/ttyS0'\n\toption unit_id '0'\n",
         "device 'd': option 'unit_id': 0 is not 1 to 247, as a serial line needs; the default "
         "'1' applies",
         1},
        {"config device 'd'\n\toption host 'x'\n\toption poll_interval '0'\n",
         "'0' is too small (at least 10); the default '1000' applies", 1},
        {"config device 'd'\n\toption host 'x'\n\toption transport 'udp'\n",
         "device 'd': option 'transport': 'udp' is not one of: tcp, rtu; not set", 1},
        {"config device 'd'\n\toption serial_device '/dev/ttyS0'\n\toption parity 'mark'\n",
         "'mark' is not one of: none, even, odd; the default 'none' applies", 1},
        {"config device 'd'\n\toption host 'x'\n\toption name 'plc'\n",
         "device 'd': another device is named 'plc'; left out", 0},
        // libuci takes an empty option for none: the section's name applies.
        {"config device 'd'\n\toption host 'x'\n\toption name ''\n", "", 1},
    };
    // A coil alarm needs no condition or threshold, so its only reason to be left out is a missing
    // device 'd'.
    const char *alarm = "config alarm 'a'\n\toption device 'd'\n\toption register_type 'coil'\n"
                        "\toption notification_recipient '+1'\n";
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.sections);
        // The device named "plc" comes first; the alarm refers to "d".
        const MappedConfig m = map_text(std::string(kDevice) + c.sections + alarm);
        EXPECT_EQ(m.config.alarms.size(), c.alarms);
        if (*c.message) {
            EXPECT_TRUE(has_message(m.warnings(), c.message))
                << "wanted: " << c.message
                << (m.warnings().empty() ? "" : "\ngot: " + m.warnings().front());
        } else {
            EXPECT_TRUE(m.warnings().empty()) << m.warnings().front();
        }
    }
}

// The installer's mistakes with recipients: list and comma form alike, and a
// bad number refused by itself.
TEST(ConfigMap, RecipientsAsListOrCommasEachChecked)
{
    const struct {
        const char *lines;
        const char *recipients;
        std::vector<std::string> warnings;
    } cases[] = {
        {"\toption notification_recipient '+111,+222'\n", "+111,+222", {}},
        {"\tlist notification_recipient '+111'\n\tlist notification_recipient '+222'\n",
         "+111,+222",
         {}},
        {"\toption notification_recipient '+49 (176) 1234-567,+222'\n",
         "+222",
         {"alarm 'a': option 'notification_recipient': '+49 (176) 1234-567' is not a telephone "
          "number: write '+', the country code and the number, in digits only (no blanks, "
          "brackets, dashes or letters); left out of the list"}},
        {"\toption notification_recipient 'Bereitschaft'\n",
         "",
         {"alarm 'a': option 'notification_recipient': 'Bereitschaft' is not a telephone number: "
          "write '+', the country code and the number, in digits only (no blanks, brackets, "
          "dashes or letters); left out of the list",
          "alarm 'a': no notification_recipient, its SMS go nowhere"}},
        {"\toption notification_recipient '0176123'\n",
         "0176123",
         {"alarm 'a': option 'notification_recipient': '0176123' has no '+': the SMS daemon "
          "sends it as the international number '+0176123' unless its national_prefixes or "
          "international_prefixes setting says otherwise; write it as '+<country code>176123'"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        const MappedConfig m = map_text(std::string(kDevice) +
                                        "config alarm 'a'\n\toption device 'plc'\n"
                                        "\toption condition 'above'\n\toption threshold '1'\n" +
                                        c.lines);
        // The alarm is kept even when no usable recipient is left.
        ASSERT_EQ(m.config.alarms.size(), 1u);
        EXPECT_EQ(m.config.alarms[0].recipients, c.recipients);
        // The whole warning list is compared, so an extra warning fails the case as well.
        EXPECT_EQ(m.warnings(), c.warnings);
    }
}

TEST(ConfigMap, SerialPortsSharedWithTheSameLineSettingsOnly)
{
    // a and b share /dev/ttyS1 at 19200 baud. c uses the same port at 9600 and is the one left
    // out.
    const MappedConfig m = map_text(R"(
config device 'a'
	option serial_device '/dev/ttyS1'
	option baud_rate '19200'
config device 'b'
	option serial_device '/dev/ttyS1'
	option baud_rate '19200'
	option unit_id '2'
config device 'c'
	option serial_device '/dev/ttyS1'
	option baud_rate '9600'
)");
    EXPECT_EQ(m.config.devices.size(), 2u);
    EXPECT_TRUE(has_message(m.warnings(), "device 'c': the line settings differ from device 'a'"));
}

TEST(ConfigMap, WarningsForWhatIsIgnored)
{
    // The misspelt 'treshold' line follows kDevice's lines, so it belongs to device 'plc'.
    const MappedConfig m = map_text(std::string(kDevice) + R"(
	option treshold '5'
config alarm 'a'
	option device 'plc'
	option condition 'equal'
	option threshold '1'
	option hysteresis '2'
config sms 'x'
)");
    EXPECT_EQ(m.config.alarms.size(), 1u);
    EXPECT_TRUE(has_message(m.warnings(), "device 'plc': unknown option 'treshold', ignored"));
    EXPECT_TRUE(has_message(m.warnings(), "'hysteresis' only counts for above and below"));
    EXPECT_TRUE(has_message(m.warnings(), "no notification_recipient"));
    EXPECT_TRUE(has_message(m.warnings(), "section 'x': unknown section type 'sms', ignored"));
    // Exactly four warnings: the unknown option, the hysteresis with equal, the missing recipient
    // and the unknown section type.
    EXPECT_EQ(m.warnings().size(), 4u);
}

TEST(ConfigMap, QueueSizeLimits)
{
    // 0 gives the default 64, 10000 is the largest size accepted, and 10001 falls back to 64 with
    // one warning.
    EXPECT_EQ(map_text("config regwatch\n\toption queue_size '0'\n").config.settings.queue_size,
              64u);
    EXPECT_EQ(map_text("config regwatch\n\toption queue_size '10000'\n").config.settings.queue_size,
              10000u);
    const MappedConfig m = map_text("config regwatch\n\toption queue_size '10001'\n");
    EXPECT_EQ(m.config.settings.queue_size, 64u);
    EXPECT_EQ(m.warnings().size(), 1u);
}

// A package that cannot be read (missing, a syntax error, a binary file) is
// one warning that says so, and nothing is polled.
TEST(ConfigMap, UnreadablePackageIsOneWarning)
{
    const struct {
        const char *name;
        std::string content; // empty: no file
        const char *reason;
    } cases[] = {
        {"missing", "", "(Entry not found)"},
        {"syntax error", "config device 'd'\n\toption host 'x\n", "(Parse error"},
        {"binary", std::string("config device 'd'\n\toption host 'x'\n\0\x7f\x45LF", 40),
         "(it contains zero bytes: not a text file)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // mkdtemp fills in the X's and creates a fresh directory. load_config reads the file named
        // regwatch inside it, and the missing case writes none.
        char dir[] = "/tmp/regwatch-config-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/regwatch";
        if (!c.content.empty()) {
            FILE *file = std::fopen(path.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::fwrite(c.content.data(), 1, c.content.size(), file);
            std::fclose(file);
        }
        const MappedConfig m = load_config(dir);
        // The file and directory are removed before the checks, so a failing ASSERT does not leave
        // them behind.
        std::remove(path.c_str());
        rmdir(dir);
        EXPECT_FALSE(m.loaded);
        ASSERT_EQ(m.warnings().size(), 1u);
        // rfind from position 0 returning 0 means the warning starts with that text.
        EXPECT_EQ(m.warnings()[0].rfind("the package regwatch could not be read ", 0), 0u)
            << m.warnings()[0];
        EXPECT_NE(m.warnings()[0].find(c.reason), std::string::npos) << m.warnings()[0];
        EXPECT_TRUE(m.config.devices.empty());
    }
}

// The config method's reply: the settings and sections as loaded, with the
// bit of a bit alarm and the word order of a 32-bit one, and every warning.
TEST(ConfigReply, ShowsTheConfigurationAsLoadedAndItsWarnings)
{
    // Alarm 'door' uses hexadecimal address 0x65, which the reply shows as 101. Alarm 'bad' is
    // left out for a missing condition, after its address warning.
    MappedConfig mapped = map_text(
        std::string(kDevice) + "config alarm 'door'\n\toption device 'plc'\n"
                               "\toption address '0x65'\n\toption data_type 'bit'\n"
                               "\toption bit '3'\n"
                               "config alarm 'pressure'\n\toption device 'plc'\n"
                               "\toption register_type 'input'\n\toption data_type 'float32'\n"
                               "\toption word_order 'cdab'\n\toption condition 'below'\n"
                               "\toption threshold '1.5'\n\toption notification_recipient '+1'\n"
                               "config alarm 'bad'\n\toption device 'plc'\n"
                               "\toption address '1x'\n");
    // The reply reports the loaded flag, which is set here so that it reads true.
    mapped.loaded = true;
    blob_buf buf{};
    build_config_reply(buf, ConfigReport{"/etc/config", &mapped});
    // blobmsg_format_json returns a malloc'd string, freed with std::free once it is copied.
    char *json = blobmsg_format_json(buf.head, true);
    ASSERT_NE(json, nullptr);
    const std::string text = json;
    std::free(json);
    blob_buf_free(&buf);
    // Fragments are looked up as substrings, so other fields may sit between them. Doubles print
    // with six decimals, so 1.5 appears as 1.500000.
    const char *const parts[] = {
        R"("path":"/etc/config","loaded":true,"settings":{"queue_size":64,)"
        R"("state_file":"/var/run/regwatch/notified"})",
        R"("devices":[{"name":"plc","transport":"tcp","host":"10.0.0.2","port":502,)",
        R"({"name":"door","device":"plc","register_type":"holding","address":101,)"
        R"("data_type":"bit","bit":3,"condition":"bit_set","register_name":"door",)",
        R"("data_type":"float32","word_order":"cdab","condition":"below","threshold":1.500000,)"
        R"("hysteresis":0.000000,)",
        R"("warnings":["alarm 'bad': option 'address': '1x' is not a whole number; the default )"
        R"('0' applies","alarm 'door': no notification_recipient, its SMS go nowhere",)"
        R"("alarm 'bad': 'condition' is missing; left out"])",
    };
    for (const char *part : parts)
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nin: " << text;
}

} // namespace
