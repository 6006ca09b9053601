// The world of one alarmcast end-to-end test: a private directory with the
// configuration, the spool and the logs, our ubusd on a private socket, the
// modbus_data service, the IEC publisher and the daemon as real processes.
#pragma once

#include "process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::Child;
using testsupport::replace_all;
// The rule of isolator Q2, a double point with a text for each of its four
// values, as the packages of these tests write it.
inline std::string isolator_q2_rule(const std::string &ioa, const std::string &recipients)
{
    return "config iec_to_gsm 'isolator_q2'\n\toption ioa '" + ioa +
           "'\n\toption type_id 'M_DP_NA_1'\n\toption notification_recipient '" + recipients +
           "'\n\toption text_0 'Isolator Q2 intermediate'\n"
           "\toption text_1 'Isolator Q2 open'\n"
           "\toption text_2 'Isolator Q2 closed'\n"
           "\toption text_3 'Isolator Q2 faulty'\n";
}

inline const std::string kRulesPackage = R"(config alarmcast 'spool'
	option outgoing_path '@SPOOL@/send_sms'

config iec_to_gsm 'breaker_q1'
	option ioa '100'
	option type_id 'M_SP_NA_1'
	option notification_recipient '+111,+222'
	option text_0 'Breaker Q1 open'
	option text_1 'Breaker Q1 closed'

)" + isolator_q2_rule("0x65", "+333");

// One test's world: a private directory with the configuration, the spool
// and the logs, and the processes started in it.
class AlarmcastE2E : public testing::Test
{
  protected:
    AlarmcastE2E()
    {
        mkdir(spool_.c_str(), 0755);
        mkdir(conf_.c_str(), 0755);
    }

    std::vector<std::string> env() const
    {
        return with({"UBUS_SOCKET=" + socket_, "ALARMCAST_SPOOL_PREFIX=" + spool_ + "/send_sms",
                     "ALARMCAST_ZMQ_ENDPOINT=" + endpoint_},
                    extra_env_);
    }

    void start_ubusd()
    {
        ubusd_ = testsupport::start_ubusd(UBUSD_BIN, socket_, dir_.file("ubusd.out"),
                                          dir_.file("ubusd.err"));
        ASSERT_TRUE(ubusd_) << read_file(dir_.file("ubusd.err"));
    }

    void start_modbus_data()
    {
        const std::string replies = dir_.file("replies");
        if (access(replies.c_str(), F_OK) != 0)
            write_file(replies, "");
        const std::string out = dir_.file("modbus_data.out");
        const std::size_t registered = count_of(read_file(out), "registered\n");
        modbus_data_ =
            std::make_unique<Child>(std::vector<std::string>{MODBUS_DATA_BIN, "-f", replies}, env(),
                                    out, dir_.file("modbus_data.err"));
        ASSERT_TRUE(wait_until(
            [&] { return count_of(read_file(out), "registered\n") > registered; }, 20000))
            << read_file(dir_.file("modbus_data.err"));
    }

    void add_reply(const std::string &line)
    {
        const std::string replies = dir_.file("replies");
        write_file(replies, read_file(replies) + line + "\n");
    }

    // Starts the publisher on a free port with the messages (JSON lines, see
    // tools/iec_publisher) and points alarmcast's endpoint at it. It sends
    // once alarmcast has subscribed.
    void start_publisher(const std::vector<std::string> &messages, int interval_ms = 0,
                         const std::vector<std::string> &options = {})
    {
        std::string lines;
        for (const std::string &message : messages)
            lines += message + "\n";
        write_file(dir_.file("messages"), lines);
        const std::string out = dir_.file("publisher.out");
        publisher_ = std::make_unique<Child>(
            with(std::vector<std::string>{IEC_PUBLISHER_BIN, "-p", "0", "-w", "60000", "-i",
                                          std::to_string(interval_ms), "-f", dir_.file("messages")},
                 options),
            env(), out, dir_.file("publisher.err"));
        static const std::regex bound("bound ([a-z]+://[^\n]*)\n");
        std::smatch match;
        ASSERT_TRUE(wait_until(
            [&] {
                const std::string text = read_file(out);
                if (!std::regex_search(text, match, bound))
                    return false;
                endpoint_ = match[1];
                return true;
            },
            20000))
            << read_file(dir_.file("publisher.err"));
    }

    void start_alarmcast(const std::string &package = kRulesPackage)
    {
        write_file(conf_ + "/alarmcast", replace_all(package, "@SPOOL@", spool_));
        alarmcast_ =
            std::make_unique<Child>(std::vector<std::string>{ALARMCAST_BIN, "-p", conf_}, env(),
                                    dir_.file("alarmcast.out"), dir_.file("alarmcast.err"));
    }

    // SIGTERM; the daemon must end with status 0 within procd's 5 seconds.
    void stop_cleanly()
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(alarmcast_->stop(SIGTERM, 10000), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }

    static std::vector<std::string> with(std::vector<std::string> first,
                                         const std::vector<std::string> &more)
    {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    }

    // Runs our ubus tool with `args` against the private broker; its output,
    // and its exit status in `status`.
    std::string ubus(const std::vector<std::string> &args, int *status = nullptr) const
    {
        const std::string out = dir_.file("ubus.out"), err = dir_.file("ubus.err");
        unlink(out.c_str());
        Child tool(with({UBUS_BIN, "-s", socket_}, args), {}, out, err);
        const int result = tool.wait(20000);
        if (status)
            *status = result;
        return read_file(out);
    }

    // `ubus call alarmcast status` as numbers by name (texts are left out).
    std::map<std::string, long long> status() const
    {
        std::map<std::string, long long> values;
        static const std::regex number("\"(\\w+)\": (-?\\d+)");
        const std::string text = ubus({"call", "alarmcast", "status"});
        for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it)
            values[(*it)[1]] = std::stoll((*it)[2]);
        return values;
    }

    // A status value once `condition` holds for the whole status.
    bool wait_for_status(const std::function<bool(std::map<std::string, long long> &)> &condition,
                         int timeout_ms = 30000) const
    {
        return wait_until(
            [&] {
                std::map<std::string, long long> values = status();
                return condition(values);
            },
            timeout_ms);
    }

    // Resident and peak memory of the daemon in KiB (/proc/PID/status).
    long memory_kib(const char *field) const
    {
        const std::string text =
            read_file("/proc/" + std::to_string(alarmcast_->pid()) + "/status");
        const std::size_t at = text.find(std::string(field) + ":");
        return at == std::string::npos ? -1 : std::atol(text.c_str() + at + strlen(field) + 1);
    }

    std::string out() const { return read_file(dir_.file("alarmcast.out")); }
    std::string err() const { return read_file(dir_.file("alarmcast.err")); }
    std::vector<SpoolFile> files() const { return spool_files(spool_); }

    bool wait_for_files(std::size_t count, int timeout_ms = 30000) const
    {
        return wait_until([&] { return files().size() >= count; }, timeout_ms);
    }

    bool wait_for_output(const std::string &text, int timeout_ms = 30000) const
    {
        return wait_until([&] { return out().find(text) != std::string::npos; }, timeout_ms);
    }

    // True once modbus_data holds a call of alarmcast's (its long poll).
    bool wait_for_waiting_call() const
    {
        const std::string service_out = dir_.file("modbus_data.out");
        return wait_until(
            [&] { return read_file(service_out).find("waiting 1\n") != std::string::npos; }, 20000);
    }

    TempDir dir_;
    std::string socket_ = dir_.file("ubus.sock");
    std::string spool_ = dir_.file("spool");
    std::string conf_ = dir_.file("conf");
    std::string endpoint_ = "tcp://127.0.0.1:1"; // nothing listens there
    std::vector<std::string> extra_env_;         // more for every process started
    std::unique_ptr<Child> ubusd_;
    std::unique_ptr<Child> modbus_data_;
    std::unique_ptr<Child> publisher_;
    std::unique_ptr<Child> alarmcast_;
};

// "To: <recipient>\n\n<alert without its timestamp>"
inline std::string without_timestamp(const std::string &content)
{
    static const std::regex stamp("Timestamp: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, ");
    return std::regex_replace(content, stamp, "Timestamp: T, ");
}

// A publisher line that sends `payload` byte for byte.
inline std::string raw_message(const std::string &payload)
{
    std::string escaped;
    for (const char c : payload) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return R"({"payload_text": ")" + escaped + R"("})";
}

inline std::string iec_message(const std::string &topic, const std::string &type_id,
                               const std::string &cot, const std::string &ioas)
{
    return R"({"topic": ")" + topic + R"(", "payload": {"asdu": {"TypeId": ")" + type_id +
           R"(", "COT": ")" + cot + R"("}, "ioas": [)" + ioas + "]}}";
}

// A message that sets isolator Q2, at ioa 101, to `value`.
inline std::string isolator_point(int value)
{
    return iec_message("iec/data", "M_DP_NA_1", "SPONTANEOUS",
                       R"({"Address": 101, "Value": )" + std::to_string(value) + "}");
}
