// IEC 104 end to end: the outstation simulator (tools/iec_sim), iecwatch,
// alarmcast and our ubusd run as real processes. What reaches the spool,
// what alarmcast logs of each published message and iecwatch's status
// counters are checked; after each test tshark decodes every APDU both
// sides sent (tools/iec_sim/wire_check.py) and must agree with the
// simulator's trace.
#include "command_fifo.h"
#include "e2e_fixture.h"

#include <json-c/json.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Rules on the points the tests send spontaneously.
const char kIecRules[] = R"(config alarmcast 'spool'
	option outgoing_path '@SPOOL@/send_sms'

config iec_to_gsm 'breaker'
	option ioa '100'
	option type_id 'M_SP_NA_1'
	option notification_recipient '+111'
	option text_0 'Breaker open'
	option text_1 'Breaker closed'

config iec_to_gsm 'isolator'
	option ioa '101'
	option type_id 'M_DP_TB_1'
	option notification_recipient '+222'
	option text_1 'Isolator open'
	option text_2 'Isolator closed'

config iec_to_gsm 'isolator_plain'
	option ioa '101'
	option type_id 'M_DP_NA_1'
	option notification_recipient '+333'

config iec_to_gsm 'temperature'
	option ioa '300'
	option type_id 'M_ME_NC_1'
	option notification_recipient '+444'
)";

// One published message as alarmcast logged it, in a form tests compare:
// "TypeId COT address=value..." where each object may carry "@time" (its
// time tag), "!" (marked invalid), "^" (overflow), "~" (transient) and
// "#N" (a counter's sequence number other than 0).
std::string summary(const std::string &payload)
{
    json_object *root = json_tokener_parse(payload.c_str());
    if (!root)
        return "unparsable: " + payload;
    json_object *asdu = nullptr, *ioas = nullptr, *member = nullptr;
    std::string text;
    if (json_object_object_get_ex(root, "asdu", &asdu)) {
        if (json_object_object_get_ex(asdu, "TypeId", &member))
            text += json_object_get_string(member);
        if (json_object_object_get_ex(asdu, "COT", &member))
            text += std::string(" ") + json_object_get_string(member);
    }
    if (json_object_object_get_ex(root, "ioas", &ioas)) {
        for (std::size_t i = 0; i < json_object_array_length(ioas); ++i) {
            json_object *ioa = json_object_array_get_idx(ioas, i);
            json_object *address = nullptr, *value = nullptr, *quality = nullptr;
            json_object_object_get_ex(ioa, "Address", &address);
            json_object_object_get_ex(ioa, "Value", &value);
            text += " " + std::string(address ? json_object_get_string(address) : "?") + "=" +
                    (value ? json_object_get_string(value) : "?");
            if (json_object_object_get_ex(ioa, "Time", &member))
                text += std::string("@") + (member ? json_object_get_string(member) : "null");
            if (json_object_object_get_ex(ioa, "Quality", &quality)) {
                if (json_object_object_get_ex(quality, "Invalid", &member) &&
                    json_object_get_boolean(member))
                    text += "!";
                if (json_object_object_get_ex(quality, "Overflow", &member) &&
                    json_object_get_boolean(member))
                    text += "^";
            }
            if (json_object_object_get_ex(ioa, "Transient", &member) &&
                json_object_get_boolean(member))
                text += "~";
            if (json_object_object_get_ex(ioa, "SequenceNumber", &member) &&
                json_object_get_int(member) != 0)
                text += "#" + std::to_string(json_object_get_int(member));
            if (json_object_object_get_ex(ioa, "ChangeDetection", &member))
                text += "/" + std::to_string(json_object_get_int(member));
            for (const char *key : {"ElapsedTime", "RelayDuration", "RelayOperatingTime"})
                if (json_object_object_get_ex(ioa, key, &member))
                    text += "+" + std::to_string(json_object_get_int(member)) + "ms";
        }
    }
    json_object_put(root);
    return text;
}

// What start_link starts besides the broker and the outstation.
struct Link {
    std::string station_options = ""; // added to the station section of iecwatch
    bool alarmcast = false;           // alarmcast on kIecRules, subscribed to iecwatch
};

class IecE2E : public AlarmcastE2E
{
  protected:
    IecE2E()
    {
        // iecwatch publishes there; alarmcast subscribes there.
        endpoint_ = "tcp://127.0.0.1:" + std::to_string(testsupport::free_port());
    }

    // Starts the simulator with `options` after the common ones; returns
    // false (with a failure) when it does not come up.
    bool start_sim(const std::vector<std::string> &options = {})
    {
        std::vector<std::string> argv{IEC_SIM,  "--control", sim_commands_.path(),
                                      "--pcap", pcap_,       "--trace",
                                      trace_,   "--t3",      "0"};
        argv.insert(argv.end(), options.begin(), options.end());
        testsupport::ChildSpec spec;
        spec.argv = argv;
        spec.stdout_path = dir_.file("sim.out");
        spec.stderr_path = dir_.file("sim.err");
        spec.emulate = false;
        sim_ = std::make_unique<Child>(spec);
        static const std::regex listening("listening tcp ([0-9]+)\n");
        std::smatch match;
        const bool up = wait_until(
            [&] {
                const std::string text = sim_out();
                if (!std::regex_search(text, match, listening))
                    return false;
                sim_port_ = std::stoi(match[1]);
                return true;
            },
            30000);
        EXPECT_TRUE(up) << sim_out() << read_file(dir_.file("sim.err"));
        return up;
    }

    // Sends one command line and waits for its acknowledgement.
    void sim(const std::string &command)
    {
        ASSERT_TRUE(sim_commands_.send(command, 20000)) << command << "\n" << sim_out();
    }

    std::string sim_out() const { return read_file(dir_.file("sim.out")); }

    bool wait_for_sim(const std::string &text, int timeout_ms = 30000) const
    {
        return wait_until([&] { return sim_out().find(text) != std::string::npos; }, timeout_ms);
    }

    // The simulator's counters of its current link ("stats" command).
    std::map<std::string, long long> sim_stats()
    {
        sim("stats");
        const std::string text = sim_out();
        const std::size_t at = text.rfind("\nstats ");
        std::map<std::string, long long> values;
        static const std::regex pair("(\\w+)=(-?\\d+)");
        const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it)
            values[(*it)[1]] = std::stoll((*it)[2]);
        return values;
    }

    // Starts iecwatch on one station "rtu1" at the simulator, with extra
    // station options, publishing on a free port that alarmcast is pointed
    // at.
    void start_iecwatch(const std::string &station_options = "")
    {
        write_file(conf_ + "/iecwatch", "config iecwatch 'iecwatch'\n\toption publish '" +
                                            endpoint_ +
                                            "'\n\nconfig station 'rtu1'\n\toption host "
                                            "'127.0.0.1'\n\toption port '" +
                                            std::to_string(sim_port_) +
                                            "'\n\toption reconnect_delay '1'\n" + station_options);
        iecwatch_ =
            std::make_unique<Child>(std::vector<std::string>{IECWATCH_BIN, "-p", conf_}, env(),
                                    dir_.file("iecwatch.out"), dir_.file("iecwatch.err"));
    }

    std::string iecwatch_out() const
    {
        return read_file(dir_.file("iecwatch.out")) + read_file(dir_.file("iecwatch.err"));
    }

    // `ubus call iecwatch status` as numbers and texts by member name (one
    // station; the disconnect reasons are members of their own).
    std::map<std::string, std::string> watch_status() const
    {
        std::map<std::string, std::string> values;
        static const std::regex member("\"(\\w+)\": (\"[^\"]*\"|-?\\d+)");
        const std::string text = ubus({"call", "iecwatch", "status"});
        for (std::sregex_iterator it(text.begin(), text.end(), member), end; it != end; ++it) {
            std::string value = (*it)[2];
            if (!value.empty() && value[0] == '"')
                value = value.substr(1, value.size() - 2);
            values[(*it)[1]] = value;
        }
        return values;
    }

    static long long number(const std::map<std::string, std::string> &status,
                            const std::string &key)
    {
        const auto it = status.find(key);
        return it == status.end() || it->second.empty() || it->second[0] == '"' ||
                       (!isdigit(static_cast<unsigned char>(it->second[0])) && it->second[0] != '-')
                   ? -1
                   : std::stoll(it->second);
    }

    // Waits until the status satisfies `condition`; the last status read.
    bool
    wait_for_watch(const std::function<bool(const std::map<std::string, std::string> &)> &condition,
                   int timeout_ms = 30000)
    {
        return wait_until(
            [&] {
                last_status_ = watch_status();
                return condition(last_status_);
            },
            timeout_ms);
    }

    bool wait_active(int connects = 1)
    {
        return wait_for_watch([&](const auto &s) {
            return number(s, "connects") >= connects && s.count("state") &&
                   s.at("state") == "active" && s.count("gi_result") &&
                   s.at("gi_result") == "complete";
        });
    }

    // The status now and iecwatch's output, for failure messages.
    std::string status_text() const
    {
        std::string text;
        for (const auto &[key, value] : watch_status())
            text += key + "=" + value + " ";
        return text + "\n" + iecwatch_out();
    }

    // Payloads alarmcast logged, summarised.
    std::vector<std::string> published() const
    {
        std::vector<std::string> found;
        const std::string text = out();
        const std::string mark = "[iec/data]  ";
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + 1)) {
            const std::size_t start = at + mark.size();
            found.push_back(summary(text.substr(start, text.find('\n', start) - start)));
        }
        return found;
    }

    // Waits for a published message whose summary begins with `line`.
    bool wait_for_published(const std::string &line, int timeout_ms = 30000) const
    {
        return wait_until(
            [&] {
                for (const std::string &item : published())
                    if (item.compare(0, line.size(), line) == 0)
                        return true;
                return false;
            },
            timeout_ms);
    }

    // Ends the simulator and requires tshark to decode every APDU of both
    // sides as its trace says.
    void check_wire()
    {
        sim("quit");
        ASSERT_EQ(sim_->wait(20000), 0) << read_file(dir_.file("sim.err"));
        const testsupport::RunResult check = testsupport::run(
            dir_, {WIRE_CHECK, pcap_, trace_, "--port", std::to_string(sim_port_)}, {}, 300000);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find(" 0 problems"), std::string::npos) << check.out;
    }

    // alarmcast's subscription is up once a probe point (no rule watches
    // it) comes through: PUB/SUB keeps nothing for a late subscriber.
    void wait_subscribed()
    {
        for (int attempt = 0; attempt < 60; ++attempt) {
            sim("spont M_SP_NA_1 999=" + std::to_string(attempt % 2));
            if (wait_for_published("M_SP_NA_1 SPONTANEOUS 999=" + std::to_string(attempt % 2),
                                   1000))
                return;
        }
        FAIL() << "alarmcast never got a message\n" << out() << status_text();
    }

    // The broker, the outstation, alarmcast as asked and iecwatch; true once
    // the link is active (and alarmcast gets what iecwatch publishes),
    // otherwise false with a failure.
    bool start_link(const Link &link = {})
    {
        start_ubusd();
        if (HasFatalFailure() || !start_sim())
            return false;
        if (link.alarmcast)
            start_alarmcast(kIecRules);
        start_iecwatch(link.station_options);
        const bool active = wait_active();
        EXPECT_TRUE(active) << status_text();
        if (active && link.alarmcast)
            wait_subscribed();
        return active && !HasFatalFailure();
    }

    std::vector<std::string> deliveries() const
    {
        std::vector<std::string> found;
        for (const SpoolFile &file : files())
            found.push_back(without_timestamp(file.content));
        return found;
    }

    // The counting subscriber (tests/iec_e2e/iec_counter.cpp) on iecwatch's
    // endpoint; true once it has a probe point (PUB keeps nothing for a
    // subscriber whose subscription has not arrived yet).
    bool start_counter()
    {
        counter_ = std::make_unique<Child>(
            std::vector<std::string>{IEC_COUNTER_BIN, endpoint_, dir_.file("counts")}, env(),
            dir_.file("counter.out"), dir_.file("counter.err"));
        for (int attempt = 0; attempt < 60; ++attempt) {
            sim("spont M_SP_NA_1 999=" + std::to_string(attempt % 2));
            if (wait_until([&] { return counts()["data"] > 0; }, 1000))
                return true;
        }
        ADD_FAILURE() << "the counter never got a message\n" << status_text();
        return false;
    }

    // The counter's last line: data, link, missing, disorder, last.
    std::map<std::string, long long> counts() const
    {
        std::map<std::string, long long> values;
        const std::string text = read_file(dir_.file("counts"));
        static const std::regex pair("(\\w+)=(-?\\d+)");
        for (std::sregex_iterator it(text.begin(), text.end(), pair), end; it != end; ++it)
            values[(*it)[1]] = std::stoll((*it)[2]);
        return values;
    }

    std::string counter_out() const { return read_file(dir_.file("counter.out")); }

    // Waits until the simulator has sent and had acknowledged all it had.
    bool sim_drained(int timeout_ms)
    {
        return wait_until(
            [&] {
                auto stats = sim_stats();
                return stats["unacked"] == 0 && stats["queued"] == 0;
            },
            timeout_ms);
    }

    testsupport::CommandFifo sim_commands_{dir_.file("sim.control"), dir_.file("sim.out")};
    std::string pcap_ = dir_.file("sim.pcap");
    std::string trace_ = dir_.file("sim.trace");
    int sim_port_ = 0;
    std::unique_ptr<Child> sim_;
    std::unique_ptr<Child> iecwatch_;
    std::unique_ptr<Child> counter_;
    std::map<std::string, std::string> last_status_;
};

std::string alert(const std::string &recipient, const std::string &type, int address, int value,
                  const std::string &status)
{
    return "To: " + recipient + "\n\nTimestamp: T, Type Id: " + type +
           ", Information Object Address: " + std::to_string(address) +
           ", Value: " + std::to_string(value) + ", IO Status: " + status + ".";
}

} // namespace

TEST_F(IecE2E, SpontaneousPointsReachTheSpool)
{
    ASSERT_TRUE(start_link({.alarmcast = true}));

    sim("spont M_SP_NA_1 100=1");
    sim("spont M_DP_TB_1 101=2 t=2024-03-01T14:05:09.123Z");
    sim("spont M_ME_NC_1 300=21.5 301=22.5 sq");
    sim("spont M_SP_NA_1 100=0 q=iv");
    ASSERT_TRUE(wait_for_files(4)) << out();
    const std::vector<std::string> expected = {
        alert("+111", "M_SP_NA_1", 100, 1, "Breaker closed"),
        alert("+222", "M_DP_TB_1", 101, 2, "Isolator closed"),
        alert("+444", "M_ME_NC_1", 300, 21, ""),
        // Invalid quality (q=iv): alarmed, never as a real state.
        "To: +111\n\nINVALID: " + alert("+111", "M_SP_NA_1", 100, 0, "Breaker open").substr(10),
    };
    EXPECT_EQ(deliveries(), expected);

    // What iecwatch published beside alarmcast's members.
    for (const char *line : {"M_SP_NA_1 SPONTANEOUS 100=1", "M_SP_NA_1 SPONTANEOUS 100=0!",
                             "M_DP_TB_1 SPONTANEOUS 101=2@2024-03-01T14:05:09.123Z",
                             "M_ME_NC_1 SPONTANEOUS 300=21.5 301=22.5"})
        EXPECT_TRUE(wait_for_published(line)) << line << "\n" << out();
    EXPECT_TRUE(wait_for_watch([](const auto &s) { return number(s, "objects_published") >= 5; }))
        << status_text();
    check_wire();
}

TEST_F(IecE2E, InterrogatedPointsArePublishedAndWriteNothing)
{
    start_ubusd();
    ASSERT_TRUE(start_sim());
    sim("point M_SP_NA_1 100=1");
    sim("point M_DP_TB_1 101=2");
    sim("point M_ME_NC_1 300=-3.25");
    start_alarmcast(kIecRules);
    start_iecwatch();
    ASSERT_TRUE(wait_active()) << status_text();
    wait_subscribed();
    // A fresh connection brings a fresh interrogation, now that alarmcast
    // listens.
    sim("close");
    ASSERT_TRUE(wait_for_sim("gi 2 ca=1 qualifier=20 objects=4")) << sim_out();
    for (const char *line :
         {"M_SP_NA_1 INTERROGATED_BY_STATION 100=1 999=", "M_DP_NA_1 INTERROGATED_BY_STATION 101=2",
          "M_ME_NC_1 INTERROGATED_BY_STATION 300=-3.25"})
        EXPECT_TRUE(wait_for_published(line)) << line << "\n" << out();
    ASSERT_TRUE(wait_active(2)) << status_text();
    // The confirmation and termination show in the status, not on the bus.
    for (const std::string &item : published())
        EXPECT_EQ(item.find("C_IC_NA_1"), std::string::npos) << item;

    // A spontaneous change behind them is written; the interrogated ones
    // were not.
    sim("spont M_SP_NA_1 100=0");
    ASSERT_TRUE(wait_for_files(1)) << out();
    EXPECT_EQ(deliveries(),
              std::vector<std::string>{alert("+111", "M_SP_NA_1", 100, 0, "Breaker open")});
    EXPECT_EQ(number(watch_status(), "peer_closed"), 1);
    check_wire();
}

// Every monitoring type, both ASDU forms and a few causes, as the simulator
// encodes them from the standard and as iecwatch publishes them.
TEST_F(IecE2E, EveryMonitoringTypeIsPublishedAsSent)
{
    struct Case {
        const char *command;
        const char *published; // summary (see summary())
    };
    const Case cases[] = {
        {"spont M_SP_TB_1 10=1 t=2025-01-02T03:04:05.678Z",
         "M_SP_TB_1 SPONTANEOUS 10=1@2025-01-02T03:04:05.678Z"},
        {"spont M_DP_NA_1 11=3 q=iv", "M_DP_NA_1 SPONTANEOUS 11=3!"},
        {"spont M_ST_NA_1 12=-5", "M_ST_NA_1 SPONTANEOUS 12=-5"},
        {"spont M_ST_TB_1 13=63t t=2026-12-31T23:59:59.999Z",
         "M_ST_TB_1 SPONTANEOUS 13=63@2026-12-31T23:59:59.999Z~"},
        {"spont M_BO_NA_1 14=0x12345678", "M_BO_NA_1 SPONTANEOUS 14=305419896"},
        {"spont M_BO_TB_1 15=0xFFFFFFFF t=2025-06-30T12:00:00Z",
         "M_BO_TB_1 SPONTANEOUS 15=4294967295@2025-06-30T12:00:00.000Z"},
        {"spont M_ME_NA_1 16=-0.5", "M_ME_NA_1 SPONTANEOUS 16=-0.5"},
        {"spont M_ME_TD_1 17=0.25 t=2025-01-01T00:00:00Z",
         "M_ME_TD_1 SPONTANEOUS 17=0.25@2025-01-01T00:00:00.000Z"},
        {"spont M_ME_NB_1 18=-32768", "M_ME_NB_1 SPONTANEOUS 18=-32768"},
        {"spont M_ME_TE_1 19=1234 q=ov t=2025-01-01T00:00:00Z",
         "M_ME_TE_1 SPONTANEOUS 19=1234@2025-01-01T00:00:00.000Z^"},
        {"spont M_ME_TF_1 20=-3.25 t=2025-01-01T00:00:00Z",
         "M_ME_TF_1 SPONTANEOUS 20=-3.25@2025-01-01T00:00:00.000Z"},
        {"spont M_ME_ND_1 21=0.5", "M_ME_ND_1 SPONTANEOUS 21=0.5"},
        {"spont M_IT_NA_1 22=-7 seq=4", "M_IT_NA_1 SPONTANEOUS 22=-7#4"},
        {"spont M_IT_TB_1 23=2147483647 t=2025-01-01T00:00:00Z",
         "M_IT_TB_1 SPONTANEOUS 23=2147483647@2025-01-01T00:00:00.000Z"},
        {"endinit 1", "M_EI_NA_1 INITIALIZED 0=1"},
        {"spont M_SP_NA_1 30=1 31=0 32=1 sq", "M_SP_NA_1 SPONTANEOUS 30=1 31=0 32=1"},
        {"spont M_ME_NC_1 16777214=1.5 16777215=2.5 sq",
         "M_ME_NC_1 SPONTANEOUS 16777214=1.5 16777215=2.5"},
        {"spont M_PS_NA_1 24=0x8005:3 q=ov", "M_PS_NA_1 SPONTANEOUS 24=32773^/3"},
        {"spont M_EP_TD_1 25=2:1000 t=2025-01-01T00:00:00Z",
         "M_EP_TD_1 SPONTANEOUS 25=2@2025-01-01T00:00:00.000Z+1000ms"},
        {"spont M_EP_TE_1 26=0x25:100 t=2025-01-01T00:00:00Z",
         "M_EP_TE_1 SPONTANEOUS 26=37@2025-01-01T00:00:00.000Z+100ms"},
        {"spont M_EP_TF_1 27=0x0a:65535 q=iv,ei t=2025-01-01T00:00:00Z",
         "M_EP_TF_1 SPONTANEOUS 27=10@2025-01-01T00:00:00.000Z!+65535ms"},
        {"spont M_EP_TD_1 28=1:5 29=2:6 sq t=2025-01-01T00:00:00Z",
         "M_EP_TD_1 SPONTANEOUS 28=1@2025-01-01T00:00:00.000Z+5ms "
         "29=2@2025-01-01T00:00:00.000Z+6ms"},
        // A tag in summer time is local time: no zone. Year 100 is no year
        // of a CP56Time2a.
        {"spont M_SP_TB_1 33=1 su t=2026-07-01T10:30:10Z",
         "M_SP_TB_1 SPONTANEOUS 33=1@2026-07-01T10:30:10.000"},
        {"unknown 30 0100000000010164", "M_SP_TB_1 SPONTANEOUS 1=1@null"},
        {"spont M_SP_NA_1 40=1 cot=per", "M_SP_NA_1 PERIODIC 40=1"},
        {"spont M_DP_NA_1 41=2 cot=req", "M_DP_NA_1 REQUEST 41=2"},
    };
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Case &row : cases)
        rows.emplace_back(row.command, row.published);
    // The longest APDU there is: 48 floats in the sequence form fill the 249
    // octets of an ASDU.
    std::string longest = "spont M_ME_NC_1", longest_published = "M_ME_NC_1 SPONTANEOUS";
    for (int i = 0; i < 48; ++i) {
        const std::string object = " " + std::to_string(5000 + i) + "=" + std::to_string(i) + ".5";
        longest += object;
        longest_published += object;
    }
    rows.emplace_back(longest + " sq", longest_published);

    ASSERT_TRUE(start_link({.alarmcast = true}));
    for (const auto &[command, line] : rows) {
        sim(command);
        EXPECT_TRUE(wait_for_published(line, 10000)) << command << "\n" << out();
    }
    // Without the probes, and without the interrogation the end of
    // initialisation brings.
    std::vector<std::string> seen;
    for (const std::string &item : published())
        if (item.find(" 999=") == std::string::npos &&
            item.find("INTERROGATED_BY_STATION") == std::string::npos)
            seen.push_back(item);
    std::vector<std::string> expected;
    for (const auto &row : rows)
        expected.push_back(row.second);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(files().empty()); // no rule watches these
    check_wire();
}

// Faults of the station that end the link: each is counted under its reason
// and iecwatch connects again after its reconnect delay.
TEST_F(IecE2E, StationFaultsCloseTheLinkUnderTheirReason)
{
    struct Case {
        std::vector<std::string> commands;
        const char *reason; // member of "disconnects"
        bool sequence_error;
    };
    const Case cases[] = {
        {{"wrongns", "spont M_SP_NA_1 1=1"}, "sequence", true},
        {{"badnr"}, "sequence", true},
        {{"close"}, "peer_closed", false},
        {{"reset"}, "peer_closed", false},
    };
    ASSERT_TRUE(start_link());
    int connects = 1;
    for (const Case &fault : cases) {
        const std::map<std::string, std::string> before = watch_status();
        for (const std::string &command : fault.commands)
            sim(command);
        ++connects;
        ASSERT_TRUE(wait_active(connects)) << fault.commands[0] << "\n" << status_text();
        EXPECT_EQ(number(last_status_, fault.reason), number(before, fault.reason) + 1)
            << fault.commands[0] << "\n"
            << status_text();
        EXPECT_EQ(last_status_["last_disconnect"], fault.reason) << fault.commands[0];
        EXPECT_EQ(number(last_status_, "sequence_errors"),
                  number(before, "sequence_errors") + (fault.sequence_error ? 1 : 0))
            << fault.commands[0];
    }
    EXPECT_EQ(number(last_status_, "t1"), 0);
    check_wire();
}

// Octets that are not APCI close the link as a protocol fault; a malformed
// ASDU in a good APDU does not. (tshark is not asked here: these frames are
// malformed on purpose.)
TEST_F(IecE2E, BytesThatAreNotApciCloseTheLink)
{
    const char *const cases[] = {
        "raw 69 04 01 00 00 00", // start octet
        "raw 68 02 01 00",       // length below 4
        "raw 68 04 0f 00 00 00", // U-format with two functions
        "raw 68 04 03 00 00 00", // U-format with none
    };
    ASSERT_TRUE(start_link());
    int connects = 1;
    for (const char *command : cases) {
        sim(command);
        ++connects;
        ASSERT_TRUE(wait_active(connects)) << command << "\n" << status_text();
        EXPECT_EQ(number(last_status_, "protocol"), connects - 1) << command;
    }
    EXPECT_EQ(number(last_status_, "sequence"), 0);

    // An ASDU shorter than its type needs is skipped, and the link stays in
    // step: a single point without its SIQ octet, then a whole one.
    const long long published = number(watch_status(), "asdus_published");
    sim("unknown 1");
    sim("spont M_SP_NA_1 5=1");
    ASSERT_TRUE(wait_for_watch([&](const auto &s) {
        return number(s, "asdus_published") == published + 1;
    })) << status_text();
    EXPECT_EQ(number(last_status_, "malformed_asdus"), 1);
    EXPECT_EQ(number(last_status_, "connects"), connects);
}

// No acknowledgement of iecwatch's interrogation, then no confirmation of
// its test frames: t1 closes the link each time, and it comes back once the
// station answers again.
TEST_F(IecE2E, T1ClosesTheLinkWhenTheStationStaysSilent)
{
    start_ubusd();
    ASSERT_TRUE(start_sim());
    sim("ack off");
    start_iecwatch("\toption t1 '2'\n\toption t2 '1'\n\toption t3 '1'\n");
    ASSERT_TRUE(wait_for_watch([](const auto &s) { return number(s, "t1") >= 1; }))
        << status_text();
    EXPECT_GE(number(last_status_, "t1_expiries"), 1);
    EXPECT_EQ(last_status_["last_disconnect"], "t1");
    ASSERT_TRUE(wait_for_sim("connection 2 from")) << sim_out();
    sim("ack on");
    ASSERT_TRUE(wait_active(2)) << status_text();

    // The test frames after t3 go unconfirmed.
    const long long closed = number(watch_status(), "t1");
    sim("answer off");
    ASSERT_TRUE(wait_for_watch([&](const auto &s) { return number(s, "t1") > closed; }))
        << status_text();
    EXPECT_NE(sim_out().find("testfr act"), std::string::npos) << sim_out();
    sim("answer on");
    const long long connects = number(watch_status(), "connects");
    ASSERT_TRUE(wait_active(static_cast<int>(connects) + 1)) << status_text();
    EXPECT_EQ(number(last_status_, "sequence"), 0);
    check_wire();
}

// An idle link is tested after t3 and stays up; clock synchronisation and
// interrogation come first at each start of data transfer.
TEST_F(IecE2E, IdleLinkIsTestedAndStaysUp)
{
    ASSERT_TRUE(start_link({.station_options = "\toption t3 '1'\n\toption clock_sync '1'\n"}));
    ASSERT_TRUE(wait_until([&] { return count_of(sim_out(), "testfr act 1\n") >= 3; }, 30000))
        << sim_out();
    ASSERT_TRUE(wait_for_watch([](const auto &s) { return number(s, "u_frames_rx") >= 4; }))
        << status_text();
    EXPECT_GE(number(last_status_, "u_frames_tx"), 4); // STARTDT act and three TESTFR act
    EXPECT_EQ(last_status_["state"], "active");
    EXPECT_EQ(number(last_status_, "connects"), 1);
    EXPECT_EQ(last_status_["clock_sync_result"], "confirmed");
    // Clock synchronisation before the interrogation.
    const std::string text = sim_out();
    const std::size_t clock = text.find("clock sync 1 "), gi = text.find("gi 1 ");
    ASSERT_NE(clock, std::string::npos) << text;
    EXPECT_LT(clock, gi) << text;
    // The station's own test frame is confirmed.
    sim("testfr");
    EXPECT_TRUE(wait_for_sim("testfr con 1")) << sim_out();
    check_wire();
}

// With k = 1 the interrogation waits while the clock synchronisation is
// unacknowledged, and goes out once it is.
TEST_F(IecE2E, KWindowHoldsTheInterrogation)
{
    start_ubusd();
    ASSERT_TRUE(start_sim());
    sim("ack off");
    start_iecwatch("\toption k '1'\n\toption clock_sync '1'\n\toption t1 '60'\n");
    ASSERT_TRUE(wait_for_watch([](const auto &s) {
        return s.count("clock_sync_result") && s.at("clock_sync_result") == "confirmed";
    })) << status_text();
    // Confirmed, but not acknowledged: the window of one is full.
    EXPECT_EQ(sim_stats()["rx_i"], 1);
    EXPECT_EQ(number(watch_status(), "i_frames_tx"), 1);
    EXPECT_EQ(sim_out().find("gi 1 "), std::string::npos);
    sim("ack on");
    sim("spont M_SP_NA_1 1=1"); // its N(R) acknowledges the synchronisation
    ASSERT_TRUE(wait_active()) << status_text();
    EXPECT_EQ(sim_stats()["rx_i"], 2);
    check_wire();
}

// A stop sends STOPDT act while the station streams: what still arrives is
// acknowledged, and iecwatch closes once the STOPDT con came, so that the
// station sees an orderly close (not a reset of unread data).
TEST_F(IecE2E, StopEndsOnStopdtCon)
{
    ASSERT_TRUE(start_link());
    sim("flood 3000 M_SP_NA_1 50 rate=2000");
    ASSERT_TRUE(wait_for_watch([](const auto &s) { return number(s, "asdus_published") > 200; }))
        << status_text();
    EXPECT_EQ(iecwatch_->stop(SIGTERM), 0) << iecwatch_out();
    ASSERT_TRUE(wait_for_sim("connection 1 closed: ")) << sim_out();
    const std::string text = sim_out();
    const std::size_t act = text.find("stopdt act 1\n");
    ASSERT_NE(act, std::string::npos) << text;
    EXPECT_NE(text.find("connection 1 closed: peer closed"), std::string::npos) << text;
    EXPECT_NE(iecwatch_out().find("station rtu1: data transfer stopped"), std::string::npos)
        << iecwatch_out();
    check_wire();
    // The wire: STOPDT con is the station's last frame, and nothing it sent
    // is left unacknowledged.
    const std::string trace = read_file(trace_);
    const std::size_t con = trace.rfind("1 tx U STOPDT_CON");
    ASSERT_NE(con, std::string::npos)
        << trace.substr(trace.size() > 2000 ? trace.size() - 2000 : 0);
    EXPECT_EQ(trace.find("1 tx ", con + 1), std::string::npos);
    static const std::regex sent("1 tx I ns=([0-9]+) "), acknowledged("1 rx S nr=([0-9]+)");
    long long last_sent = -1, last_acknowledged = -1;
    for (std::sregex_iterator it(trace.begin(), trace.end(), sent), end; it != end; ++it)
        last_sent = std::stoll((*it)[1]);
    for (std::sregex_iterator it(trace.begin(), trace.end(), acknowledged), end; it != end; ++it)
        last_acknowledged = std::stoll((*it)[1]);
    EXPECT_EQ(last_acknowledged, last_sent + 1);
}

// A stream of spontaneous frames: iecwatch acknowledges at the latest after w
// of them. The station stops at k = 12 unacknowledged frames, so a stream
// acknowledged by t2 alone would take a second per 12 frames; the last few
// are acknowledged by t2.
TEST_F(IecE2E, StreamIsAcknowledgedEveryWFrames)
{
    constexpr int kFrames = 2000;
    ASSERT_TRUE(start_link({.station_options = "\toption w '8'\n\toption t2 '1'\n"}));
    sim("flood " + std::to_string(kFrames) + " M_SP_NA_1 50");
    ASSERT_TRUE(wait_until(
        [&] { return sim_stats()["unacked"] == 0 && sim_stats()["queued"] == 0; }, 60000))
        << sim_out();
    const std::map<std::string, long long> stats = sim_stats();
    EXPECT_LE(stats.at("max_ack_step"), 8) << sim_out();
    EXPECT_GE(stats.at("rx_s") + stats.at("rx_i"), kFrames / 8);
    ASSERT_TRUE(wait_for_watch([&](const auto &s) {
        return number(s, "asdus_published") >= kFrames;
    })) << status_text();
    EXPECT_GE(number(last_status_, "s_frames_tx"), kFrames / 8);
    EXPECT_EQ(number(last_status_, "connects"), 1);
    check_wire();
}

// More than 32768 frames on one connection: both sides' numbers wrap to 0 and
// nothing is taken for a sequence error.
TEST_F(IecE2E, SequenceNumbersWrapPast32767)
{
    constexpr int kFrames = 32768 + 300;
    ASSERT_TRUE(start_link({.station_options = "\toption t2 '1'\n"}));
    sim("flood " + std::to_string(kFrames) + " M_ME_NB_1 60 -1000");
    ASSERT_TRUE(wait_until(
        [&] { return sim_stats()["unacked"] == 0 && sim_stats()["queued"] == 0; }, 240000))
        << sim_out();
    const std::map<std::string, long long> stats = sim_stats();
    // Interrogation: its confirmation and termination before the flood.
    EXPECT_EQ(stats.at("vs"), (kFrames + 2) % 32768);
    ASSERT_TRUE(wait_for_watch([&](const auto &s) {
        return number(s, "receive_sequence") == stats.at("vs");
    })) << status_text();
    EXPECT_EQ(number(last_status_, "send_sequence"), stats.at("vr"));
    EXPECT_EQ(number(last_status_, "sequence_errors"), 0);
    EXPECT_EQ(number(last_status_, "connects"), 1);
    EXPECT_GE(number(last_status_, "i_frames_rx"), kFrames + 2);
    check_wire();
}

// ASDUs of a type iecwatch does not decode are counted and skipped; the link
// stays in step and the next ASDU is published.
TEST_F(IecE2E, UnknownTypesAreSkipped)
{
    ASSERT_TRUE(start_link());
    const long long published = number(watch_status(), "asdus_published");
    sim("unknown 200 0102");
    sim("unknown 201");
    sim("unknown 200");
    sim("spont M_SP_NA_1 5=1");
    ASSERT_TRUE(wait_for_watch([&](const auto &s) {
        return number(s, "asdus_published") == published + 1;
    })) << status_text();
    EXPECT_EQ(number(last_status_, "unknown_types"), 3);
    // unknown_type_ids: {"200": 2, "201": 1}
    EXPECT_EQ(number(last_status_, "200"), 2) << status_text();
    EXPECT_EQ(number(last_status_, "201"), 1) << status_text();
    const std::string output = iecwatch_out();
    for (const int type_id : {200, 201}) {
        const std::string line = "station rtu1: ASDUs of type " + std::to_string(type_id) +
                                 " are not decoded: skipped and counted in the status\n";
        const auto at = output.find(line);
        EXPECT_NE(at, std::string::npos) << output;
        EXPECT_EQ(output.find(line, at + 1), std::string::npos) << "printed once: " << output;
    }
    EXPECT_EQ(number(last_status_, "connects"), 1);
    check_wire();
}

// A burst of 100 000 ASDUs while the subscriber is stopped until its queue
// is full and 2 s more: iecwatch holds the station (its window k) instead of
// losing anything, and every message arrives, in order, once the subscriber
// goes on.
TEST_F(IecE2E, BurstWhileTheSubscriberIsStoppedArrivesWhole)
{
    constexpr int kBurst = 100000;
    ASSERT_TRUE(start_link({.station_options = "\toption t2 '1'\n"}));
    ASSERT_TRUE(start_counter());
    EXPECT_EQ(number(watch_status(), "subscribers"), 1);
    const long long before = counts()["data"];
    sim("flood " + std::to_string(kBurst) + " M_SP_NA_1 50");
    ASSERT_EQ(kill(counter_->pid(), SIGSTOP), 0);
    // How fast the queue fills depends on the machine: wait for the hold.
    const bool held = wait_for_watch([](const auto &s) { return number(s, "holds") >= 1; }, 120000);
    if (held)
        std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(kill(counter_->pid(), SIGCONT), 0);
    ASSERT_TRUE(held) << "the subscriber's queue never filled: " << status_text();
    ASSERT_TRUE(sim_drained(240000)) << sim_out();
    ASSERT_TRUE(wait_until([&] { return counts()["data"] >= before + kBurst; }, 60000))
        << read_file(dir_.file("counts")) << status_text();
    const std::map<std::string, long long> got = counts();
    EXPECT_EQ(got.at("data"), before + kBurst);
    EXPECT_EQ(got.at("missing"), 0);
    EXPECT_EQ(got.at("disorder"), 0);
    const auto status = watch_status();
    EXPECT_EQ(number(status, "dropped"), 0);
    EXPECT_EQ(number(status, "asdus_dropped"), 0);
    EXPECT_EQ(number(status, "connects"), 1);
    EXPECT_EQ(number(status, "seq"), got.at("last"));
}

// A subscriber stopped past the hold limit (two thirds of t1: 2 s of 3):
// the station is not held for ever; what could not be published is dropped,
// and the status counts exactly the numbers the subscriber found missing.
TEST_F(IecE2E, ASubscriberStalledPastTheBoundGivesAnExactDropCount)
{
    constexpr int kBurst = 30000;
    start_ubusd();
    ASSERT_TRUE(start_sim({"--t1", "3", "--t2", "1"}));
    start_iecwatch("\toption t1 '3'\n\toption t2 '1'\n");
    ASSERT_TRUE(wait_active()) << status_text();
    ASSERT_TRUE(start_counter());
    const long long before = counts()["data"];
    sim("flood " + std::to_string(kBurst) + " M_SP_NA_1 50");
    ASSERT_EQ(kill(counter_->pid(), SIGSTOP), 0);
    ASSERT_TRUE(wait_for_watch([](const auto &s) { return number(s, "asdus_dropped") > 0; }))
        << status_text();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(kill(counter_->pid(), SIGCONT), 0);
    ASSERT_TRUE(sim_drained(240000)) << sim_out();
    // A last point marks the end of what the counter will get. While the
    // counter still works through its backlog the socket may be full, and
    // a point then is dropped too (the drop lasts until one is taken): sent
    // again until one is published.
    int marks = 0;
    for (bool taken = false; !taken; ++marks) {
        ASSERT_LT(marks, 60) << status_text();
        if (marks > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto before_mark = watch_status();
        const long long published = number(before_mark, "asdus_published");
        const long long handled = published + number(before_mark, "asdus_dropped");
        sim("spont M_SP_NA_1 998=1");
        ASSERT_TRUE(wait_for_watch([&](const auto &s) {
            return number(s, "asdus_published") + number(s, "asdus_dropped") == handled + 1;
        })) << status_text();
        taken = number(last_status_, "asdus_published") == published + 1;
    }
    const long long dropped = number(last_status_, "asdus_dropped");
    ASSERT_TRUE(
        wait_until([&] { return counts()["last"] == number(watch_status(), "seq"); }, 60000))
        << read_file(dir_.file("counts")) << status_text();
    const std::map<std::string, long long> got = counts();
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(got.at("missing"), dropped);
    EXPECT_EQ(got.at("data") - before + dropped, kBurst + marks);
    EXPECT_EQ(got.at("disorder"), 0);
    EXPECT_EQ(number(watch_status(), "dropped"), dropped);
    // The station was never closed: its t1 did not run out.
    EXPECT_EQ(number(last_status_, "connects"), 1);
    EXPECT_EQ(sim_out().find("t1 expired"), std::string::npos) << sim_out();
    EXPECT_EQ(count_of(iecwatch_out(), "dropping ASDUs until one does"), 1u) << iecwatch_out();
    EXPECT_NE(
        iecwatch_out().find("publishing again; " + std::to_string(dropped) + " ASDUs dropped"),
        std::string::npos)
        << iecwatch_out();
}

// Each change of a station's link is a message of its own, numbered with
// the data: down with the reason, and up again.
TEST_F(IecE2E, LinkChangesArePublished)
{
    ASSERT_TRUE(start_link());
    ASSERT_TRUE(start_counter());
    sim("close");
    ASSERT_TRUE(wait_active(2)) << status_text();
    // The station's own STOPDT act is confirmed; iecwatch starts data
    // transfer again after the reconnect delay.
    sim("stopdt");
    ASSERT_TRUE(wait_until([&] { return count_of(counter_out(), "link") >= 4; }, 30000))
        << counter_out() << status_text();
    EXPECT_TRUE(wait_for_sim("stopdt con 2")) << sim_out();
    EXPECT_TRUE(wait_for_sim("startdt act 2")) << sim_out();
    static const std::regex line("link rtu1 ([0-9]+) (\\w+) ?(\\w*)\n");
    const std::string text = counter_out();
    std::vector<std::string> changes;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        changes.push_back((*it)[2].str() + ((*it)[3].length() ? " " + (*it)[3].str() : ""));
    EXPECT_EQ(changes,
              (std::vector<std::string>{"down peer_closed", "up", "down station_stopped", "up"}))
        << text;
    EXPECT_EQ(counts()["missing"], 0);
    EXPECT_EQ(counts()["disorder"], 0);
    check_wire();
}

// A station that takes the connection and never confirms STARTDT is
// reported as a refused connect is: once, with that reason, and once more
// when it works again.
TEST_F(IecE2E, AStationThatNeverConfirmsStartdtIsReportedOnce)
{
    start_ubusd();
    ASSERT_TRUE(start_sim());
    sim("answer off");
    start_iecwatch("\toption t1 '2'\n\toption t2 '1'\n");
    ASSERT_TRUE(wait_for_sim("connection 4 from")) << sim_out();
    sim("answer on");
    ASSERT_TRUE(wait_for_watch([](const auto &s) {
        return s.count("state") && s.at("state") == "active";
    })) << status_text();
    const std::string out = iecwatch_out();
    EXPECT_EQ(count_of(out, "station rtu1: connected"), 1u) << out; // after the failures
    EXPECT_EQ(count_of(out, "cannot connect: no STARTDT con within t1 (2 s); trying every 1 s"), 1u)
        << out;
    EXPECT_EQ(out.find("closed ("), std::string::npos) << out;
    EXPECT_NE(out.find("station rtu1: connected after "), std::string::npos) << out;
    EXPECT_EQ(number(last_status_, "t1"), 0);
    EXPECT_GE(number(last_status_, "connect_failures"), 3);
}

// The station reports the end of initialisation mid-connection: its common
// address is interrogated again. A periodic interrogation that finds the
// last one still running is not sent again but counted.
TEST_F(IecE2E, EndOfInitialisationBringsAnInterrogation)
{
    ASSERT_TRUE(start_link({.station_options = "\toption gi_interval '1'\n"}));
    ASSERT_TRUE(wait_for_sim("gi 1 ca=1 ")) << sim_out();
    sim("endinit 0 ca=1");
    ASSERT_TRUE(wait_until([&] { return count_of(sim_out(), "\ngi 1 ca=1 ") >= 2; }, 30000))
        << sim_out();
    ASSERT_TRUE(wait_active()) << status_text();

    // Commands go unanswered from now on: the next interrogation stays
    // running, and those due after it are skipped.
    sim("answer off");
    ASSERT_TRUE(wait_for_watch([](const auto &s) { return number(s, "gi_skipped") >= 2; }))
        << status_text();
    EXPECT_EQ(last_status_["gi_result"], "sent");
    EXPECT_LE(count_of(read_file(trace_), "type=100 sq=0 n=1 cot=6 "),
              count_of(read_file(trace_), "type=100 sq=0 n=1 cot=7 ") + 1)
        << "at most one interrogation without its confirmation";
    sim("answer on");
    check_wire();
}

// A lost RTU is an alarm: iecwatch reports the station's link on iec/link,
// and an iec_link rule of alarmcast's sends one SMS when the link stays down
// past its delay and one when it is back; a reconnect inside the delay
// sends nothing.
TEST_F(IecE2E, StationDownPastTheDelayGivesOneLostAndOneRestoredSms)
{
    const std::string package = std::string(kIecRules) + R"(
config iec_link 'rtu1_link'
	option station 'rtu1'
	option notification_recipient '+999'
	option delay '4'
)";
    start_ubusd();
    ASSERT_TRUE(start_sim());
    start_alarmcast(package);
    start_iecwatch();
    ASSERT_TRUE(wait_active()) << status_text();
    wait_subscribed();

    // Closed and connected again (reconnect_delay 1 s) within the delay.
    sim("close");
    ASSERT_TRUE(wait_active(2)) << status_text();
    // Down for longer: the station stops listening for 8 s.
    sim("stop");
    ASSERT_TRUE(wait_for_files(1, 20000)) << out();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    sim("start");
    ASSERT_TRUE(wait_for_files(2, 30000)) << out() << status_text();
    ASSERT_TRUE(wait_active(3)) << status_text();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<std::string> written = deliveries();
    ASSERT_EQ(written.size(), 2u) << out();
    static const std::regex lost("To: \\+999\n\nTimestamp: T, Station: rtu1, Link Status: "
                                 "Communication lost for [45] seconds \\([a-z_0-9]+\\)\\.");
    static const std::regex restored("To: \\+999\n\nTimestamp: T, Station: rtu1, Link Status: "
                                     "Communication restored after [0-9]+ seconds\\.");
    EXPECT_TRUE(std::regex_match(written[0], lost)) << written[0];
    EXPECT_TRUE(std::regex_match(written[1], restored)) << written[1];
    const std::string reply = ubus({"call", "alarmcast", "status"});
    EXPECT_NE(reply.find(R"("iec_link_alerts": 2,)"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("iec_gaps": 0,)"), std::string::npos) << reply;
}
