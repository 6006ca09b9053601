// A stop (SIGTERM, as procd sends it) at any moment of a daemon's start-up
// is an ordinary end: status 0 and no error line, also when it comes while
// the daemon registers its ubus objects. (A stop that comes before the
// program has its handlers, in the first instants, ends it by the signal
// itself, as it would end any program.) Each daemon is started again and
// again with the stop sent after a delay that walks across the start-up
// (longer steps under an emulator, where a start takes longer).

#include "process.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using testsupport::Child;
using testsupport::ChildSpec;
using testsupport::TempDir;

constexpr int kStarts = 30;
constexpr int kSettledUs = 500000;
// Child::stop's status of a program that SIGTERM itself ended.
constexpr int kKilledBySigterm = 128 + SIGTERM;

struct Daemon {
    const char *name;
    const char *program;
    // Writes the daemon's package into `conf` (files in `dir` only).
    std::function<void(const TempDir &dir, const std::string &conf)> configure;
    // What its standard error may hold in this setting besides nothing.
    const char *ordinary_err = "";
};

std::vector<Daemon> daemons()
{
    std::vector<Daemon> list;
#ifdef ALARMCAST_BIN
    list.push_back({"alarmcast", ALARMCAST_BIN,
                    [](const TempDir &dir, const std::string &conf) {
                        testsupport::write_file(conf + "/alarmcast", "config alarmcast 'spool'\n"
                                                                     "\toption outgoing_path '" +
                                                                         dir.file("send_sms") +
                                                                         "'\n");
                    },
                    // No modbus_data service runs here.
                    "Failed to look up test object\n"});
#endif
#ifdef WIREPOST_BIN
    list.push_back({"wirepost", WIREPOST_BIN, [](const TempDir &, const std::string &conf) {
                        testsupport::write_file(
                            conf + "/sms", "config uplinker 'uplink'\n"
                                           "\toption server '127.0.0.1'\n"
                                           "\toption port '" +
                                               std::to_string(testsupport::free_port()) + "'\n");
                    }});
#endif
#ifdef REGWATCH_BIN
    list.push_back({"regwatch", REGWATCH_BIN, [](const TempDir &, const std::string &conf) {
                        testsupport::write_file(conf + "/regwatch", "config regwatch 'regwatch'\n"
                                                                    "\toption state_file ''\n");
                    }});
#endif
#ifdef IECWATCH_BIN
    list.push_back({"iecwatch", IECWATCH_BIN, [](const TempDir &dir, const std::string &conf) {
                        testsupport::write_file(conf + "/iecwatch", "config iecwatch 'iecwatch'\n"
                                                                    "\toption publish 'ipc://" +
                                                                        dir.file("pub") + "'\n");
                    }});
#endif
    return list;
}

bool emulated()
{
    const char *emulator = std::getenv("TEST_EMULATOR");
    return emulator && *emulator;
}

class EarlyStop : public testing::TestWithParam<Daemon>
{
};

TEST_P(EarlyStop, EndsWithStatus0AndNoErrorLine)
{
    const Daemon &daemon = GetParam();
    TempDir dir("early-stop");
    const std::string conf = dir.file("conf");
    ASSERT_EQ(mkdir(conf.c_str(), 0700), 0);
    daemon.configure(dir, conf);
    const std::string socket = dir.file("ubus.sock");
    const auto ubusd =
        testsupport::start_ubusd(UBUSD_BIN, socket, dir.file("ubusd.out"), dir.file("ubusd.err"));
    ASSERT_TRUE(ubusd) << testsupport::read_file(dir.file("ubusd.err"));
    const std::vector<std::string> env{"UBUS_SOCKET=" + socket,
                                       "ALARMCAST_ZMQ_ENDPOINT=ipc://" + dir.file("none"),
                                       "ALARMCAST_SPOOL_PREFIX=" + dir.file("send_sms")};
    const int step_us = emulated() ? 5000 : 500;
    // The last start is stopped once it surely runs: only status 0 then.
    for (int start = 0; start <= kStarts; start++) {
        const bool settled = start == kStarts;
        const int delay_us = settled ? kSettledUs * (emulated() ? 10 : 1) : start * step_us;
        const std::string out = dir.file("out" + std::to_string(start));
        const std::string err = dir.file("err" + std::to_string(start));
        Child child(ChildSpec{.argv = {daemon.program, "-p", conf},
                              .env = env,
                              .stdout_path = out,
                              .stderr_path = err});
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        const int status = child.stop(SIGTERM);
        EXPECT_TRUE(status == 0 || (status == kKilledBySigterm && !settled))
            << "status " << status << ", stopped " << delay_us << " us after the start\n"
            << testsupport::read_file(out) << testsupport::read_file(err);
        const std::string err_text = testsupport::read_file(err);
        EXPECT_TRUE(err_text.empty() || err_text == daemon.ordinary_err)
            << err_text << "stopped " << delay_us << " us after the start";
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Daemons, EarlyStop, testing::ValuesIn(daemons()),
                         [](const testing::TestParamInfo<Daemon> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
