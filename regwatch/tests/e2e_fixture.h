// The fixture of regwatch's end-to-end tests: the simulated PLC
// (tools/plc_sim, Debian's python3-pymodbus), regwatch, our ubusd and
// alarmcast as real processes in a private directory, and readers of what
// reached the SMS spool and of regwatch's status.
#pragma once

#include "command_fifo.h"
#include "process.h"
#include "spool_files.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace e2e
{

// Child processes, files, the spool and polling, as the tests of every
// daemon have them.
using namespace testsupport;

// The texts of alarmcast's alert without its timestamp.
inline std::string alert(const std::string &device, const std::string &name,
                         const std::string &value, const std::string &status)
{
    return "Device Id: " + device + ", Register Name: " + name + ", Value: " + value +
           ", Alarm Status: " + status + ".";
}

// "<recipient>|<alert without the timestamp>" for each spool file.
inline std::vector<std::string> deliveries(const std::vector<SpoolFile> &files)
{
    static const std::regex layout("To: ([^\n]*)\n\nTimestamp: [0-9: -]{19}, (.*)");
    std::vector<std::string> out;
    for (const SpoolFile &file : files) {
        std::smatch match;
        if (std::regex_match(file.content, match, layout))
            out.push_back(match[1].str() + "|" + match[2].str());
        else
            out.push_back("unexpected file: " + file.content);
    }
    return out;
}

// Device "plc1" at @WHERE@ with alarms on four tables: a temperature with
// hysteresis, a door bit, a pump coil and a float32 pressure in cdab order.
inline const char kPackage[] = R"(config regwatch
	option queue_size '@QUEUE@'
	option state_file '@STATE@'

config device 'plc1'
@WHERE@
	option poll_interval '100'
	option response_timeout '300'
	option retries '1'

config alarm 'temperature'
	option device 'plc1'
	option register_type 'holding'
	option address '10'
	option data_type 'u16'
	option condition 'above'
	option threshold '80'
	option hysteresis '5'
	option register_name 'Boiler temperature'
	option notification_recipient '+111,+222'
	option text_raised 'High'
	option text_cleared 'Normal'

config alarm 'door'
	option device 'plc1'
	option register_type 'holding'
	option address '11'
	option data_type 'bit'
	option bit '3'
	option condition 'bit_set'
	option register_name 'Door'
	option notification_recipient '+333'
	option text_raised 'Open'
	option text_cleared 'Closed'

config alarm 'pump'
	option device 'plc1'
	option register_type 'coil'
	option address '4'
	option condition 'bit_clear'
	option register_name 'Pump'
	option notification_recipient '+444'
	option text_raised 'Stopped'
	option text_cleared 'Running'

config alarm 'pressure'
	option device 'plc1'
	option register_type 'input'
	option address '20'
	option data_type 'float32'
	option word_order 'cdab'
	option condition 'below'
	option threshold '1.5'
	option hysteresis '0.25'
	option register_name 'Pressure'
	option notification_recipient '+555'
	option text_raised 'Low'
	option text_cleared 'OK'
)";

// What start_plant starts besides the broker and the PLC.
struct Plant {
    bool rtu = false;      // the PLC over RTU on a pty pair, otherwise over TCP
    int queue_size = 64;   // regwatch's notification queue
    bool alarmcast = true; // alarmcast takes the notifications to the spool
};

class RegwatchE2E : public testing::Test
{
  protected:
    RegwatchE2E()
    {
        mkdir(spool_.c_str(), 0755);
        mkdir(conf_.c_str(), 0755);
    }

    std::vector<std::string> env() const
    {
        return {"UBUS_SOCKET=" + socket_, "ALARMCAST_SPOOL_PREFIX=" + spool_ + "/send_sms",
                "ALARMCAST_ZMQ_ENDPOINT=tcp://127.0.0.1:1"};
    }

    void start_ubusd()
    {
        ubusd_ = testsupport::start_ubusd(UBUSD_BIN, socket_, dir_.file("ubusd.out"),
                                          dir_.file("ubusd.err"));
        ASSERT_TRUE(ubusd_) << read_file(dir_.file("ubusd.err"));
    }

    // Starts the PLC over TCP (a free port) or RTU (a pty linked at
    // dir/ttyPLC) and returns the device options for regwatch.
    // `extra` goes on plc_sim's command line (units, --silent-others).
    std::string start_plc(bool rtu, const std::vector<std::string> &extra = {})
    {
        const std::string out = dir_.file("plc.out");
        std::vector<std::string> argv{PLC_SIM, "--control", plc_commands_.path()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (rtu) {
            argv.insert(argv.end(), {"--rtu", dir_.file("ttyPLC")});
        } else {
            argv.insert(argv.end(), {"--tcp", "0"});
        }
        plc_ = std::make_unique<Child>(argv, env(), out, dir_.file("plc.err"), false);
        static const std::regex listening("listening (tcp|rtu) ([^\n]*)\n");
        std::smatch match;
        std::string text;
        const bool up = wait_until(
            [&] {
                text = read_file(out);
                return std::regex_search(text, match, listening);
            },
            30000);
        EXPECT_TRUE(up) << read_file(dir_.file("plc.err"));
        if (!up)
            return "";
        if (rtu)
            return "\toption serial_device '" + match[2].str() + "'\n\toption baud_rate '115200'";
        return "\toption host '127.0.0.1'\n\toption port '" + match[2].str() + "'";
    }

    // Sends one command line to the PLC and waits until it was applied.
    void plc(const std::string &command)
    {
        ASSERT_TRUE(plc_commands_.send(command, 10000))
            << command << "\n"
            << read_file(dir_.file("plc.out")) << read_file(dir_.file("plc.err"));
    }

    void start_regwatch(const std::string &where, int queue_size = 64)
    {
        std::string package = replace_all(kPackage, "@WHERE@", where);
        package = replace_all(package, "@QUEUE@", std::to_string(queue_size));
        package = replace_all(package, "@STATE@", state_file_);
        run_regwatch(package, "polling 1 device over 1 link");
    }

    // The broker, the PLC with every alarm at rest (the pump runs, the
    // pressure is 2.5), regwatch polling it with kPackage and, as asked,
    // alarmcast. Returns the device options; empty when a step failed.
    std::string start_plant(const Plant &plant = {})
    {
        start_ubusd();
        if (HasFatalFailure())
            return "";
        std::string where = start_plc(plant.rtu);
        if (where.empty())
            return "";
        plc("set coil 4 1");
        plc("set input 20 0 16416"); // 2.5 as float32 cdab: 0x40200000
        start_regwatch(where, plant.queue_size);
        if (HasFatalFailure())
            return "";
        if (plant.alarmcast)
            start_alarmcast();
        return where;
    }

    // Starts regwatch on `package` and waits for the line `ready` of its
    // start-up listing. Its notified states go to the test's own folder,
    // never to /var/run, which other runs share.
    void run_regwatch(const std::string &package, const std::string &ready)
    {
        write_file(conf_ + "/regwatch",
                   package + "\nconfig regwatch\n\toption state_file '" + state_file_ + "'\n");
        regwatch_ =
            std::make_unique<Child>(std::vector<std::string>{REGWATCH_BIN, "-p", conf_}, env(),
                                    dir_.file("regwatch.out"), dir_.file("regwatch.err"));
        ASSERT_TRUE(
            wait_until([&] { return regwatch_out().find(ready) != std::string::npos; }, 20000))
            << regwatch_out() << read_file(dir_.file("regwatch.err"));
    }

    void start_alarmcast()
    {
        alarmcast_ =
            std::make_unique<Child>(std::vector<std::string>{ALARMCAST_BIN, "-p", conf_}, env(),
                                    dir_.file("alarmcast.out"), dir_.file("alarmcast.err"));
    }

    std::string regwatch_out() const { return read_file(dir_.file("regwatch.out")); }
    std::size_t notifications() const { return count_of(regwatch_out(), "notification: "); }

    // Waits until regwatch has made `count` notifications in all.
    bool wait_for_notifications(std::size_t count) const
    {
        return wait_until([&] { return notifications() >= count; }, 20000);
    }

    std::vector<std::string> delivered() const { return deliveries(spool_files(spool_)); }

    bool wait_for_files(std::size_t count) const
    {
        return wait_until([&] { return spool_files(spool_).size() >= count; }, 30000);
    }

    // The output of `ubus call regwatch status`.
    std::string status()
    {
        const std::string out = dir_.file("status.out");
        unlink(out.c_str());
        Child call({UBUS_BIN, "-s", socket_, "call", "regwatch", "status"}, env(), out,
                   dir_.file("status.err"));
        EXPECT_EQ(call.wait(20000), 0) << read_file(dir_.file("status.err"));
        return read_file(out);
    }

    static long status_number(const std::string &status, const std::string &key)
    {
        const std::regex pattern("\"" + key + "\": ([0-9]+)");
        std::smatch match;
        return std::regex_search(status, match, pattern) ? std::stol(match[1]) : -1;
    }

    TempDir dir_{"regwatch-test"};
    std::string socket_ = dir_.file("ubus.sock");
    std::string spool_ = dir_.file("spool");
    std::string conf_ = dir_.file("conf");
    CommandFifo plc_commands_{dir_.file("plc.control"), dir_.file("plc.out")};
    // regwatch's notified states, in the test's own folder.
    std::string state_file_ = dir_.file("run/notified");
    std::unique_ptr<Child> ubusd_;
    std::unique_ptr<Child> plc_;
    std::unique_ptr<Child> regwatch_;
    std::unique_ptr<Child> alarmcast_;
};

} // namespace e2e
