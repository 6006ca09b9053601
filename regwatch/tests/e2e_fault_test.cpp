// regwatch end to end under faults: a stop while a poll waits for a device
// that never answers, and a dead unit among live ones behind one gateway or
// on one serial line.
#include "e2e_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace
{

std::string device_section(const std::string &name, const std::string &where, int unit,
                           const std::string &timing)
{
    return "config device '" + name + "'\n" + where + "\n\toption unit_id '" +
           std::to_string(unit) + "'\n" + timing + "config alarm '" + name +
           "_level'\n\toption device '" + name +
           "'\n\toption address '0'\n\toption condition 'above'\n\toption threshold "
           "'60000'\n\toption notification_recipient '+1'\n";
}

bool readable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

// A TCP connect from this machine to 127.0.0.1:`port` waits for its SYN to
// be answered.
bool connect_pending_to(int port)
{
    char remote[16];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    const std::string table = read_file("/proc/net/tcp");
    std::size_t at = 0;
    while ((at = table.find(remote, at)) != std::string::npos) {
        // "local rem st": the state follows the remote address.
        if (table.compare(at + 13, 3, " 02") == 0)
            return true;
        at += 13;
    }
    return false;
}

// Where the silent device of the stop test is and how it keeps a poll
// waiting.
enum class Silence {
    accepts_never_answers, // TCP: the connection is made, the request never answered
    never_accepts,         // TCP: the connect itself waits (the listener's queue is full)
    serial_line_quiet,     // RTU: nobody on the line
};

class SilentDeviceStop : public RegwatchE2E, public testing::WithParamInterface<Silence>
{
  protected:
    ~SilentDeviceStop() override
    {
        for (int fd : {listener_, queued_, pty_})
            if (fd >= 0)
                close(fd);
    }

    // Sets up the silent device and returns regwatch's options for it.
    std::string silent_device()
    {
        if (GetParam() == Silence::serial_line_quiet) {
            pty_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            EXPECT_GE(pty_, 0);
            EXPECT_EQ(grantpt(pty_), 0);
            EXPECT_EQ(unlockpt(pty_), 0);
            return std::string("\toption serial_device '") + ptsname(pty_) + "'";
        }
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&address), length), 0);
        EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
        if (GetParam() == Silence::never_accepts) {
            // A queue of one, taken by our own connection: further SYNs are
            // dropped and a connect waits.
            EXPECT_EQ(listen(listener_, 0), 0);
            queued_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            EXPECT_EQ(connect(queued_, reinterpret_cast<sockaddr *>(&address), length), 0);
        } else {
            EXPECT_EQ(listen(listener_, 4), 0);
        }
        return "\toption host '127.0.0.1'\n\toption port '" + std::to_string(port_) + "'";
    }

    // The poll has reached the silent device.
    bool poll_waits() const
    {
        switch (GetParam()) {
        case Silence::accepts_never_answers:
            return readable(listener_);
        case Silence::never_accepts:
            return connect_pending_to(port_);
        case Silence::serial_line_quiet:
            return readable(pty_);
        }
        return false;
    }

    int listener_ = -1;
    int queued_ = -1;
    int pty_ = -1;
    int port_ = 0;
};

// Every wait of a poll ends with the stop: with a 10 s time-out and three
// retries the poll alone would take 40 s, and procd kills after 5 s.
TEST_P(SilentDeviceStop, SigtermEndsAPollInProgressAtOnce)
{
    start_ubusd();
    const std::string where = silent_device();
    ASSERT_FALSE(HasFailure());
    run_regwatch(device_section("silent", where, 1,
                                "\toption response_timeout '10000'\n\toption retries '3'\n"),
                 "polling 1 device over 1 link");
    ASSERT_TRUE(wait_until([&] { return poll_waits(); }, 20000)) << regwatch_out();

    const Clock::time_point signalled = Clock::now();
    EXPECT_EQ(regwatch_->stop(SIGTERM, 60000), 0);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
    // Well under one time-out; the margin is for a loaded machine.
    EXPECT_LT(took, 3000) << regwatch_out();
    // The poll cut by the stop is no communication failure.
    EXPECT_EQ(regwatch_out().find("notification:"), std::string::npos) << regwatch_out();
}

std::string silence_name(const testing::TestParamInfo<Silence> &info)
{
    static const char *const names[] = {"AcceptsNeverAnswers", "NeverAccepts", "SerialLineQuiet"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Silence, SilentDeviceStop,
                         testing::Values(Silence::accepts_never_answers, Silence::never_accepts,
                                         Silence::serial_line_quiet),
                         silence_name);

// Polls of one device so far, from a status reply.
long device_polls(const std::string &status, const std::string &device)
{
    const std::regex pattern("\"name\": \"" + device + "\",[^}]*\"polls\": ([0-9]+)");
    std::smatch match;
    return std::regex_search(status, match, pattern) ? std::stol(match[1]) : -1;
}

class DeadUnitOnASharedLink : public RegwatchE2E, public testing::WithParamInterface<bool>
{
};

// 19 live units and one dead one share a link. Once the dead unit is lost it
// is only probed, once every 10 poll intervals with a single try, so the
// live units keep their interval.
TEST_P(DeadUnitOnASharedLink, LiveUnitsKeepTheirPollRate)
{
    const bool rtu = GetParam();
    constexpr int kLive = 19, kDead = 20, kIntervalMs = 500;
    start_ubusd();
    std::vector<std::string> extra{"--silent-others"};
    for (int unit = 1; unit <= kLive; ++unit)
        extra.insert(extra.end(), {"--unit", std::to_string(unit)});
    const std::string where = start_plc(rtu, extra);
    ASSERT_FALSE(where.empty());
    const std::string timing = "\toption poll_interval '" + std::to_string(kIntervalMs) +
                               "'\n\toption response_timeout '300'\n\toption retries '2'\n";
    std::string package;
    for (int unit = 1; unit <= kDead; ++unit)
        package += device_section("u" + std::to_string(unit), where, unit, timing);
    run_regwatch(package, "polling 20 devices over 1 link");
    ASSERT_TRUE(wait_until(
        [&] {
            return std::regex_search(
                status(), std::regex("\"name\": \"u20\",[^}]*\"communication\": \"lost\""));
        },
        20000))
        << regwatch_out();

    // The window is measured, not waited for.
    const std::string before = status();
    const Clock::time_point start = Clock::now();
    usleep(10 * 1000 * 1000);
    const std::string after = status();
    const double window_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double due = window_ms / kIntervalMs;
    for (int unit = 1; unit <= kLive; ++unit) {
        const std::string name = "u" + std::to_string(unit);
        const long polls = device_polls(after, name) - device_polls(before, name);
        EXPECT_GE(polls, 0.9 * due) << name << " in " << window_ms << " ms";
    }
    // About one probe every 5 s.
    const long probes = device_polls(after, "u20") - device_polls(before, "u20");
    EXPECT_GE(probes, 1);
    EXPECT_LE(probes, 3);
    EXPECT_NE(after.find("\"communication\": \"ok\""), std::string::npos);
    EXPECT_EQ(count_of(regwatch_out(), "Communication lost"), 1u) << regwatch_out();
}

INSTANTIATE_TEST_SUITE_P(Link, DeadUnitOnASharedLink, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "SerialLine" : "TcpGateway");
                         });

} // namespace

namespace
{

// The broker hangs while alarmcast waits in a held call, longer than
// alarmcast's 2 s limit on synchronous calls: alarmcast gives the
// connection up and makes a new one, and the reply regwatch sent meanwhile
// goes nowhere. It is kept until acknowledged and sent again.
TEST_F(RegwatchE2E, BrokerHangLosesNoAlarmAndDoublesNone)
{
    ASSERT_FALSE(start_plant().empty());
    ASSERT_TRUE(wait_until([&] { return status_number(status(), "waiting_calls") == 1; }, 20000));

    kill(-ubusd_->pid(), SIGSTOP);
    plc("set coil 4 0");
    const bool notified = wait_for_notifications(1);
    const bool given_up = wait_until(
        [&] {
            return read_file(dir_.file("alarmcast.err")).find("Connection to ubus lost") !=
                   std::string::npos;
        },
        20000);
    kill(-ubusd_->pid(), SIGCONT);
    ASSERT_TRUE(notified) << regwatch_out();
    ASSERT_TRUE(given_up) << read_file(dir_.file("alarmcast.err"));

    ASSERT_TRUE(wait_for_files(1)) << read_file(dir_.file("alarmcast.out"));
    plc("set coil 4 1");
    ASSERT_TRUE(wait_for_files(2));
    // One more second: nothing may come twice.
    usleep(1000000);
    EXPECT_EQ(delivered(), (std::vector<std::string>{
                               "+444|" + alert("plc1", "Pump", "0", "Stopped"),
                               "+444|" + alert("plc1", "Pump", "1", "Running"),
                           }));
    const std::string after = status();
    EXPECT_GE(status_number(after, "resent"), 1) << after;
    EXPECT_EQ(status_number(after, "pending"), 0) << after;
    EXPECT_EQ(status_number(after, "dropped"), 0) << after;
}

class AckContract : public RegwatchE2E
{
  protected:
    // `ubus [-t 2] call modbus_data modbus_notification [ARGS]`: the reply's
    // id (0 when none came) and Alarm_Status; `status` gets the exit status.
    std::pair<long long, std::string> call(const std::string &args, int *exit_status = nullptr)
    {
        std::vector<std::string> argv{UBUS_BIN, "-s",   socket_,       "-t",
                                      "2",      "call", "modbus_data", "modbus_notification"};
        if (!args.empty())
            argv.push_back(args);
        const testsupport::RunResult result = testsupport::run(dir_, argv, env());
        if (exit_status)
            *exit_status = result.status;
        static const std::regex id("\"id\": ([0-9]+)"),
            state("Alarm_Status\\\\\": \\\\\"([^\\\\]*)");
        std::smatch id_match, state_match;
        std::regex_search(result.out, id_match, id);
        std::regex_search(result.out, state_match, state);
        return {id_match.empty() ? 0 : std::stoll(id_match[1]),
                state_match.empty() ? "" : state_match[1].str()};
    }

    void transitions(int count)
    {
        const std::size_t made = notifications();
        for (int i = 0; i < count; ++i) {
            plc(coil_on_ ? "set coil 4 0" : "set coil 4 1");
            coil_on_ = !coil_on_;
            ASSERT_TRUE(wait_for_notifications(made + static_cast<std::size_t>(i) + 1));
        }
    }

    bool coil_on_ = true;
};

TEST_F(AckContract, KeptUntilAcknowledgedAndDeliveredOnceAnsweredWithoutAck)
{
    ASSERT_FALSE(start_plant({.alarmcast = false}).empty());
    transitions(2); // Stopped, Running

    const auto [first, stopped] = call(R"({"ack": 0})");
    EXPECT_GT(first, 0);
    EXPECT_EQ(stopped, "Stopped");
    // Not acknowledged: the same again.
    EXPECT_EQ(call(R"({"ack": 0})"), std::make_pair(first, std::string("Stopped")));
    EXPECT_EQ(status_number(status(), "resent"), 1);
    EXPECT_EQ(call(R"({"ack": )" + std::to_string(first) + "}"),
              std::make_pair(first + 1, std::string("Running")));
    EXPECT_EQ(status_number(status(), "pending"), 1);

    // Not an id: refused with UBUS_STATUS_INVALID_ARGUMENT (the tool exits
    // with the status negated, 256 - 2), nothing changes.
    for (const char *bad : {R"({"ack": "1"})", R"({"ack": -1})", R"({"ack": true})"}) {
        int exit_status = 0;
        call(bad, &exit_status);
        EXPECT_EQ(exit_status, 254) << bad;
    }
    EXPECT_EQ(status_number(status(), "pending"), 1);

    // Acknowledged: nothing left, the call is held until the tool gives up.
    int exit_status = 0;
    EXPECT_EQ(call(R"({"ack": )" + std::to_string(first + 1) + "}", &exit_status).first, 0);
    EXPECT_EQ(exit_status, 249); // UBUS_STATUS_TIMEOUT (7)
    EXPECT_EQ(status_number(status(), "pending"), 0);

    // Without "ack" a notification counts as delivered once answered.
    transitions(2); // Stopped, Running
    EXPECT_EQ(call(""), std::make_pair(first + 2, std::string("Stopped")));
    EXPECT_EQ(call(""), std::make_pair(first + 3, std::string("Running")));
    EXPECT_EQ(status_number(status(), "pending"), 0);

    // An ack beyond the last id (a caller that saw a run with a clock ahead):
    // numbering goes on after it, so that caller takes the next as new.
    transitions(1);
    const long long ahead = first + 1000000;
    EXPECT_EQ(call(R"({"ack": )" + std::to_string(ahead) + "}"),
              std::make_pair(ahead + 1, std::string("Stopped")));
    // A warning: on standard error.
    EXPECT_NE(read_file(dir_.file("regwatch.err"))
                  .find("beyond the last one made: numbering goes on after it"),
              std::string::npos);
    EXPECT_EQ(status_number(status(), "dropped"), 0);
}

} // namespace
