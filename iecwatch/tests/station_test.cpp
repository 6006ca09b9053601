// One station against a scripted outstation on a loopback port: start of
// data transfer and interrogation, publishing, what is skipped, and the link
// faults with their counters. The outstation runs on a thread of its own
// with blocking sockets; the station runs on the test's uloop.
#include "payload.h"
#include "station.h"

#include "daemonkit/platform.h"
#include "run_loop.h"

#include "captured_output.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace iecwatch;
using Octets = std::vector<uint8_t>;

// Generous: the machine running the tests may be loaded.
constexpr int kWaitMs = 15000;

// The outstation's end of one connection.
class Peer
{
  public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { close(fd_); }

    // The next APDU, or empty when none came within `timeout_ms` or the
    // connection closed.
    Octets read_apdu(int timeout_ms = kWaitMs)
    {
        Octets head = read_exactly(2, timeout_ms);
        if (head.size() != 2)
            return {};
        Octets rest = read_exactly(head[1], timeout_ms);
        if (rest.size() != head[1])
            return {};
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    }

    // Reads APDUs until one that `match` accepts; acknowledges I-frames as a
    // station would not (the tests send S-frames themselves).
    Octets read_until(const std::function<bool(const Octets &)> &match, int timeout_ms = kWaitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            Octets apdu = read_apdu(timeout_ms);
            if (apdu.empty())
                return {};
            if (is_i(apdu))
                received_++;
            if (match(apdu))
                return apdu;
        }
        return {};
    }

    void set_linger(const linger &value)
    {
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &value, sizeof value);
    }

    void send(const Octets &octets) { ::send(fd_, octets.data(), octets.size(), MSG_NOSIGNAL); }

    void send_u(uint8_t control) { send({0x68, 0x04, control, 0, 0, 0}); }
    void send_s()
    {
        send({0x68, 0x04, 0x01, 0, static_cast<uint8_t>((received_ & 0x7f) << 1),
              static_cast<uint8_t>(received_ >> 7)});
    }

    // Sends an ASDU as the next I-frame (or with the N(S) given).
    void send_i(const Octets &asdu, int send_sequence = -1)
    {
        const int ns = send_sequence >= 0 ? send_sequence : sent_++;
        Octets apdu = {0x68,
                       static_cast<uint8_t>(4 + asdu.size()),
                       static_cast<uint8_t>((ns & 0x7f) << 1),
                       static_cast<uint8_t>(ns >> 7),
                       static_cast<uint8_t>((received_ & 0x7f) << 1),
                       static_cast<uint8_t>(received_ >> 7)};
        apdu.insert(apdu.end(), asdu.begin(), asdu.end());
        send(apdu);
    }

    // Answers STARTDT act.
    bool start()
    {
        if (read_until([](const Octets &a) { return is_u(a, 0x07); }).empty())
            return false;
        send_u(0x0b);
        return true;
    }

    // Waits until the station closes the connection.
    bool closed_by_station(int timeout_ms = kWaitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                uint8_t byte;
                if (recv(fd_, &byte, 1, 0) <= 0)
                    return true;
            }
        }
        return false;
    }

    static bool is_u(const Octets &a, uint8_t control) { return a.size() == 6 && a[2] == control; }
    static bool is_i(const Octets &a) { return a.size() > 6 && (a[2] & 1) == 0; }
    static bool is_s(const Octets &a) { return a.size() == 6 && (a[2] & 3) == 1; }
    // An I-frame whose ASDU has this type.
    static bool is_type(const Octets &a, uint8_t type) { return is_i(a) && a[6] == type; }

  private:
    Octets read_exactly(std::size_t count, int timeout_ms)
    {
        Octets out;
        while (out.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0)
                break;
            uint8_t buffer[256];
            const ssize_t got = recv(fd_, buffer, count - out.size(), 0);
            if (got <= 0)
                break;
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }

    int fd_;
    int sent_ = 0;
    int received_ = 0;
};

// A listening outstation whose connections run `script` one after another.
class Outstation
{
  public:
    Outstation()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        socklen_t size = sizeof address;
        const bool ready =
            bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            listen(listener_, 4) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) == 0;
        EXPECT_TRUE(ready) << "no loopback listener";
        port_ = ntohs(address.sin_port);
    }
    ~Outstation()
    {
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }

    int port() const { return port_; }

    // Serves `connections` connections, each with the script given its index.
    void serve(std::function<void(Peer &, int)> script, int connections = 1)
    {
        thread_ = std::thread([this, script, connections] {
            for (int n = 0; n < connections; n++) {
                pollfd p{listener_, POLLIN, 0};
                if (poll(&p, 1, kWaitMs) <= 0)
                    return;
                Peer peer(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
                script(peer, n);
            }
            finished_ = true;
        });
    }

    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool finished() const { return finished_; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

// Keeps every payload, as the publisher would send it.
class RecordingSink : public AsduSink
{
  public:
    Offer monitoring_asdu(const Station &station, uint64_t seq, const CS104_ASDUView &asdu,
                          int &objects) override
    {
        if (full)
            return Offer::full;
        std::string text;
        objects = build_payload(text, station.config().name, seq, asdu);
        payloads.push_back(text);
        seqs.push_back(seq);
        return Offer::taken;
    }
    void link_change(const Station &, uint64_t seq, bool up, const char *reason) override
    {
        links.push_back(std::to_string(seq) + (up ? " up" : std::string(" down ") + reason));
        seqs.push_back(seq);
    }
    std::vector<std::string> payloads;
    std::vector<std::string> links;
    std::vector<uint64_t> seqs; // of every message, in order
    bool full = false;          // refuse every ASDU
};

class StationTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        uloop_init();
        config.name = "rtu";
        config.host = "127.0.0.1";
        config.port = outstation.port();
        // t1 is long: a test whose outstation is slow to act under load must
        // not see the link closed for a missing acknowledgement instead.
        // The tests of t1 itself shorten it.
        config.t1 = 60;
        config.t2 = 1;
        config.t3 = 20;
        config.reconnect_delay = 1;
    }
    void TearDown() override
    {
        if (station)
            station->abandon();
        station.reset();
        uloop_done();
    }

    void start()
    {
        station = std::make_unique<Station>(config, sink);
        station->start();
    }

    // Runs the event loop until `condition` holds or the wait is over.
    static bool run_until(const std::function<bool()> &condition, int timeout_ms = kWaitMs)
    {
        return iecwatch_test::run_until(condition, timeout_ms);
    }

    const StationCounters &counters() const { return station->counters(); }

    Outstation outstation;
    StationConfig config;
    RecordingSink sink;
    std::unique_ptr<Station> station;
};

const Octets kPoint = {0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01};
const Octets kGiCon = {0x64, 0x01, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14};
const Octets kGiTerm = {0x64, 0x01, 0x0a, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14};

} // namespace

TEST_F(StationTest, InterrogationAfterStartdtAndDataPublished)
{
    config.common_address = 0x0102;
    config.originator_address = 9;
    Octets interrogation;
    outstation.serve([&](Peer &peer, int) {
        ASSERT_TRUE(peer.start());
        interrogation = peer.read_until([](const Octets &a) { return Peer::is_type(a, 100); });
        // The replies carry the common address asked (0x0102).
        peer.send_i({0x64, 0x01, 0x07, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x14});
        // Two single points in the sequence form, interrogated.
        peer.send_i({0x01, 0x82, 0x14, 0x00, 0x02, 0x01, 0xe8, 0x03, 0x00, 0x01, 0x00});
        peer.send_i({0x64, 0x01, 0x0a, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x14});
        // A spontaneous double point with its time tag.
        peer.send_i({0x1f, 0x01, 0x03, 0x00, 0x02, 0x01, 0xd1, 0x07, 0x00, 0x02, 0x03, 0x91, 0x30,
                     0x09, 0x11, 0x0c, 0x1a});
        peer.send_s();
        peer.closed_by_station();
    });
    start();
    ASSERT_TRUE(run_until([&] {
        return sink.payloads.size() == 2 && counters().gi_result == CommandResult::complete;
    }));
    EXPECT_EQ(station->phase(), LinkPhase::active);
    EXPECT_EQ(counters().connects, 1u);
    EXPECT_EQ(counters().asdus_published, 2u);
    EXPECT_EQ(counters().objects_published, 3u);
    EXPECT_GT(counters().gi_time, 0);
    EXPECT_GT(counters().last_frame, 0);
    EXPECT_NE(sink.payloads[0].find(R"("COT": "INTERROGATED_BY_STATION")"), std::string::npos);
    EXPECT_NE(sink.payloads[0].find(R"("Address": 1001)"), std::string::npos);
    EXPECT_NE(sink.payloads[1].find(R"("TypeId": "M_DP_TB_1")"), std::string::npos);
    EXPECT_NE(sink.payloads[1].find(R"("Time": "2026-12-17T09:48:37.123Z")"), std::string::npos);
    const CS104_LinkStatistics link = station->link_statistics();
    EXPECT_EQ(link.iFramesSent, 1u);
    EXPECT_EQ(link.iFramesReceived, 4u);
    EXPECT_EQ(station->receive_sequence(), 4);
    station->abandon();
    outstation.join();
    // C_IC_NA_1, one object, ACTIVATION, originator 9, common address 0x0102, QOI 20.
    EXPECT_EQ(interrogation, (Octets{0x68, 0x0e, 0x00, 0x00, 0x00, 0x00, 0x64, 0x01, 0x06, 0x09,
                                     0x02, 0x01, 0x00, 0x00, 0x00, 0x14}));
}

TEST_F(StationTest, UnknownAndMalformedAsdusAreCountedAndSkipped)
{
    const Octets private_type{0x88, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01};
    // M_EP_TA_1, a protection event with a CP24Time2a tag, which 104 has no use for.
    const Octets cp24_protection{0x11, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00,
                                 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    outstation.serve([&](Peer &peer, int) {
        ASSERT_TRUE(peer.start());
        peer.send_i(private_type);
        peer.send_i({0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01}); // cut short
        peer.send_i(cp24_protection);
        peer.send_i(private_type);
        peer.send_i(private_type);
        peer.send_i(kPoint);
        peer.closed_by_station();
    });
    testsupport::CapturedStdout captured;
    start();
    ASSERT_TRUE(run_until([&] { return sink.payloads.size() == 1; }));
    const std::string output = captured.take();
    EXPECT_EQ(counters().unknown_types, 4u);
    EXPECT_EQ(counters().unknown_type_ids, (std::map<int, uint64_t>{{17, 1}, {136, 3}}));
    // One line for each type, not one per ASDU.
    for (const char *line :
         {"station rtu: ASDUs of type 136 are not decoded: skipped and counted in the status\n",
          "station rtu: ASDUs of type 17 are not decoded: skipped and counted in the status\n"}) {
        const auto at = output.find(line);
        EXPECT_NE(at, std::string::npos) << line << output;
        EXPECT_EQ(output.find(line, at + 1), std::string::npos) << line << output;
    }
    EXPECT_EQ(counters().malformed_asdus, 1u);
    EXPECT_EQ(station->phase(), LinkPhase::active);
    EXPECT_EQ(station->receive_sequence(), 6) << "the link stays in step";
}

TEST_F(StationTest, LinkFaultsCloseWithTheirReasonAndReconnect)
{
    struct Case {
        const char *name;
        CloseReason reason;
        std::function<void(Peer &)> fault;
    };
    const Case cases[] = {
        {"wrong N(S)", CloseReason::sequence,
         [](Peer &peer) {
             peer.send_i(kPoint, 5);
             peer.closed_by_station();
         }},
        {"station closes", CloseReason::peer_closed,
         [](Peer &peer) {
             // After the interrogation: a close with unread input is a reset.
             peer.read_until([](const Octets &a) { return Peer::is_type(a, 100); });
         }},
        {"station resets", CloseReason::peer_closed,
         [](Peer &peer) {
             const linger reset{1, 0};
             peer.set_linger(reset);
         }},
        {"not APCI", CloseReason::protocol,
         [](Peer &peer) {
             peer.send({0x16, 0x00});
             peer.closed_by_station();
         }},
        {"no acknowledgement (t1)", CloseReason::t1, [](Peer &peer) { peer.closed_by_station(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // t1 is short only where its expiry is the fault: elsewhere the fault
        // must be what closes the link, however late the outstation's thread
        // comes to it on a loaded machine.
        config.t1 = c.reason == CloseReason::t1 ? 2 : 60;
        Outstation local;
        config.port = local.port();
        local.serve(
            [&](Peer &peer, int n) {
                ASSERT_TRUE(peer.start());
                if (n == 0)
                    c.fault(peer);
                else
                    peer.closed_by_station();
            },
            2);
        start();
        ASSERT_TRUE(run_until([&] { return counters().connects == 2; }));
        EXPECT_EQ(counters().disconnects[static_cast<std::size_t>(c.reason)], 1u);
        EXPECT_EQ(counters().last_disconnect, close_reason_name(c.reason));
        const CS104_LinkStatistics link = station->link_statistics();
        EXPECT_EQ(link.t1Expiries, c.reason == CloseReason::t1 ? 1u : 0u);
        EXPECT_EQ(link.sequenceErrors, c.reason == CloseReason::sequence ? 1u : 0u);
        station->abandon();
        local.join();
        station.reset();
    }
}

TEST_F(StationTest, AnIdleLinkIsTested)
{
    config.t3 = 1;
    int tests = 0;
    outstation.serve([&](Peer &peer, int) {
        ASSERT_TRUE(peer.start());
        peer.read_until([](const Octets &a) { return Peer::is_type(a, 100); });
        peer.send_s();
        for (; tests < 2; tests++) {
            if (peer.read_until([](const Octets &a) { return Peer::is_u(a, 0x43); }).empty())
                return;
            peer.send_u(0x83);
        }
        peer.closed_by_station();
    });
    start();
    ASSERT_TRUE(run_until([&] { return station->link_statistics().uFramesReceived >= 3; }));
    EXPECT_EQ(station->phase(), LinkPhase::active);
    EXPECT_EQ(counters().disconnects[static_cast<std::size_t>(CloseReason::t1)], 0u);
    station->abandon();
    outstation.join();
    EXPECT_EQ(tests, 2);
}

TEST_F(StationTest, ClockSyncGoesFirstAndTheInterrogationWaitsForTheWindow)
{
    config.clock_sync = true;
    config.k = 1;
    config.t1 = 5; // well beyond the outstation's pause before it acknowledges
    Octets first, second;
    bool second_before_ack = false;
    outstation.serve([&](Peer &peer, int) {
        ASSERT_TRUE(peer.start());
        first = peer.read_until([](const Octets &a) { return Peer::is_i(a); });
        // With k = 1 nothing more comes until this I-frame is acknowledged.
        second_before_ack = !peer.read_apdu(1000).empty();
        peer.send_s();
        second = peer.read_until([](const Octets &a) { return Peer::is_i(a); });
        // Confirm the clock synchronisation.
        Octets con(first.begin() + 6, first.end());
        con[2] = 0x07;
        peer.send_i(con);
        peer.closed_by_station();
    });
    start();
    ASSERT_TRUE(
        run_until([&] { return counters().clock_sync_result == CommandResult::confirmed; }));
    EXPECT_EQ(counters().gi_result, CommandResult::sent);
    EXPECT_GT(counters().clock_sync_time, 0);
    station->abandon();
    outstation.join();
    ASSERT_TRUE(Peer::is_type(first, 103));
    EXPECT_TRUE(Peer::is_type(second, 100));
    EXPECT_FALSE(second_before_ack);
    // The time sent is now, in UTC, to within a minute.
    sCP56Time2a sent;
    std::copy(first.begin() + 15, first.begin() + 22, sent.encodedValue);
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    EXPECT_LT(std::llabs(static_cast<long long>(CP56Time2a_toMsTimestamp(&sent)) - now_ms), 60000);
}

TEST_F(StationTest, ARefusedConnectIsRetried)
{
    // A port that was free a moment ago and has no listener.
    int port;
    {
        Outstation gone;
        port = gone.port();
    }
    config.port = port;
    start();
    ASSERT_TRUE(run_until([&] { return counters().connect_failures >= 2; }));
    EXPECT_EQ(counters().connects, 0u);
    // The reason's text is the C library's (qemu-user passes the host's
    // errno of SO_ERROR untranslated, so it is not compared).
    EXPECT_FALSE(counters().last_error.empty());
    EXPECT_EQ(counters().t0_expiries, 0u);
    EXPECT_EQ(station->phase() == LinkPhase::connecting ||
                  station->phase() == LinkPhase::disconnected,
              true);
}

// A sink that takes nothing holds the station: its I-frames are neither
// published nor acknowledged until the sink takes again, then all of them
// are, in order, and acknowledged at once.
TEST_F(StationTest, AFullSinkHoldsTheStationUntilItTakes)
{
    std::atomic<bool> acked_while_full{false};
    std::atomic<bool> released{false};
    std::atomic<bool> ack_read{false};
    Octets ack;
    outstation.serve([&](Peer &peer, int) {
        ASSERT_TRUE(peer.start());
        peer.read_until([](const Octets &a) { return Peer::is_type(a, 100); });
        peer.send_i(kGiCon);
        peer.send_i(kGiTerm);
        peer.read_until([](const Octets &a) { return Peer::is_s(a); }); // after t2
        for (int n = 0; n < 3; n++)
            peer.send_i(kPoint);
        acked_while_full = !peer.read_apdu(1500).empty();
        released = true;
        ack = peer.read_until([](const Octets &a) { return Peer::is_s(a); }, 500);
        ack_read = true;
        peer.closed_by_station();
    });
    start();
    ASSERT_TRUE(run_until([&] { return counters().gi_result == CommandResult::complete; }));
    sink.full = true;
    ASSERT_TRUE(run_until([&] { return counters().holds == 1; }));
    ASSERT_TRUE(run_until([&] { return released.load(); }));
    sink.full = false;
    ASSERT_TRUE(run_until([&] { return sink.payloads.size() == 3; }));
    ASSERT_TRUE(run_until([&] { return ack_read.load(); }));
    station->abandon();
    outstation.join();
    EXPECT_FALSE(acked_while_full);
    // At once, not after t2: at least the point that waited (after the GI
    // con and term); what came behind it may still have been unread.
    ASSERT_EQ(ack.size(), 6u);
    EXPECT_GE((ack[4] >> 1) | (ack[5] << 7), 3);
    EXPECT_EQ(sink.seqs, (std::vector<uint64_t>{1, 2, 3, 4, 5})) << "up, 3 points, shutdown";
    EXPECT_EQ(counters().asdus_dropped, 0u);
    EXPECT_EQ(counters().asdus_published, 3u);
}

// A sink that stays full: after the hold limit (two thirds of t1) what the
// station sends is dropped, counted and acknowledged within the station's
// t1; the numbers of the dropped ones are skipped.
TEST_F(StationTest, ASinkFullForGoodIsDroppedWithinT1)
{
    config.t1 = 3;
    config.t2 = 1;
    std::chrono::steady_clock::time_point sent, acked;
    std::atomic<bool> more{false};
    outstation.serve([&](Peer &peer, int) {
        ASSERT_TRUE(peer.start());
        peer.read_until([](const Octets &a) { return Peer::is_type(a, 100); });
        peer.send_i(kGiCon);
        peer.send_i(kGiTerm);
        peer.read_until([](const Octets &a) { return Peer::is_s(a); });
        sent = std::chrono::steady_clock::now();
        for (int n = 0; n < 3; n++)
            peer.send_i(kPoint);
        peer.read_until([](const Octets &a) { return Peer::is_s(a); }, 5000);
        acked = std::chrono::steady_clock::now();
        while (!more)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        peer.send_i(kPoint);
        peer.closed_by_station();
    });
    start();
    ASSERT_TRUE(run_until([&] { return counters().gi_result == CommandResult::complete; }));
    sink.full = true;
    ASSERT_TRUE(run_until([&] { return counters().asdus_dropped == 3; }));
    sink.full = false;
    more = true;
    ASSERT_TRUE(run_until([&] { return sink.payloads.size() == 1; }));
    station->abandon();
    outstation.join();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(acked - sent).count();
    EXPECT_GE(waited, station->hold_limit_ms());
    EXPECT_LT(waited, config.t1 * 1000);
    EXPECT_EQ(sink.seqs, (std::vector<uint64_t>{1, 5, 6}))
        << "link up, the point after 2 to 4 were dropped, shutdown";
    EXPECT_EQ(counters().holds, 1u);
    EXPECT_EQ(counters().connects, 1u);
}

// At the stop, STOPDT act; what the station still sends is published and
// acknowledged, and the connection closes on its STOPDT con.
TEST_F(StationTest, TheStopEndsOnStopdtCon)
{
    Octets ack;
    std::atomic<bool> con_sent{false};
    outstation.serve([&](Peer &peer, int) {
        ASSERT_TRUE(peer.start());
        peer.read_until([](const Octets &a) { return Peer::is_type(a, 100); });
        peer.send_i(kGiCon);
        peer.send_i(kGiTerm);
        peer.read_until([](const Octets &a) { return Peer::is_u(a, 0x13); });
        peer.send_i(kPoint);
        ack = peer.read_until([](const Octets &a) { return Peer::is_s(a); });
        peer.send_u(0x23);
        con_sent = true;
        peer.closed_by_station();
    });
    start();
    ASSERT_TRUE(run_until([&] { return counters().gi_result == CommandResult::complete; }));
    station->stop();
    EXPECT_EQ(station->phase(), LinkPhase::stopping);
    ASSERT_TRUE(run_until([&] { return station->stopped(); }));
    outstation.join();
    EXPECT_TRUE(con_sent);
    EXPECT_EQ(sink.payloads.size(), 1u);
    ASSERT_EQ(ack.size(), 6u);
    EXPECT_EQ((ack[4] >> 1) | (ack[5] << 7), 3);
    EXPECT_EQ(sink.links, (std::vector<std::string>{"1 up", "3 down shutdown"}));
}

// The station's own STOPDT act is confirmed; data transfer starts again
// after the reconnect delay, on the same connection.
TEST_F(StationTest, TheStationsStopdtIsConfirmedAndDataTransferRestarts)
{
    bool confirmed = false, restarted = false;
    outstation.serve([&](Peer &peer, int) {
        ASSERT_TRUE(peer.start());
        peer.read_until([](const Octets &a) { return Peer::is_type(a, 100); });
        peer.send_u(0x13);
        confirmed = !peer.read_until([](const Octets &a) { return Peer::is_u(a, 0x23); }).empty();
        restarted = peer.start();
        peer.closed_by_station();
    });
    start();
    ASSERT_TRUE(run_until([&] { return counters().gi_time > 0 && sink.links.size() == 3; }));
    station->abandon();
    outstation.join();
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(restarted);
    EXPECT_EQ(sink.links, (std::vector<std::string>{"1 up", "2 down station_stopped", "3 up",
                                                    "4 down shutdown"}));
    EXPECT_EQ(counters().connects, 1u);
}

// A station that takes the connection and never confirms STARTDT: each try
// is a failed connect with that reason, not a close.
TEST_F(StationTest, AMissingStartdtConIsAFailedConnect)
{
    config.t1 = 2;
    outstation.serve([&](Peer &peer, int) { peer.closed_by_station(3000); }, 2);
    start();
    ASSERT_TRUE(run_until([&] { return counters().connect_failures >= 2; }));
    station->abandon();
    outstation.join();
    EXPECT_EQ(counters().connects, 2u);
    EXPECT_EQ(counters().last_error, "no STARTDT con within t1 (2 s)");
    for (const uint64_t closes : counters().disconnects)
        EXPECT_EQ(closes, 0u);
    EXPECT_EQ(sink.links, std::vector<std::string>{"1 down connect"})
        << "one down, whatever the number of tries, and none again at the end";
}
