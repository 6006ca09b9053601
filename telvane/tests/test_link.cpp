// The controlling station's link state machine: start of data transfer,
// sequence numbers and their checks, the window k, acknowledgement after w
// and t2, the idle test after t3, and t1.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <telvane/cs104_link.h>

#include "octets.h"

namespace
{

using telvane_test::octets;

// Lets unique_ptr destroy the link. unique_ptr does not call the deleter on null, so a link that
// create refused needs no special handling.
struct LinkDeleter {
    void operator()(sCS104_Link *link) const { CS104_Link_destroy(link); }
};

// A link with the frames it sends, the ASDUs it delivers and its state
// changes recorded; the station's frames are written by the helpers.
class Station
{
  public:
    // The handlers are passed in send, ASDU, state order, with this as their context. Each static
    // handler casts the context back to Station, so a Station must stay at its address while the
    // link lives. link is null when create refuses the parameters.
    explicit Station(CS104_LinkParameters p = defaults())
    {
        const CS104_LinkHandlers handlers = {on_send, on_asdu, on_state};
        link.reset(CS104_Link_create(&p, &handlers, this));
    }

    // With these defaults, t1 is 15000, t2 is 10000 and t3 is 20000, as the deadlines in the tests
    // below show.
    static CS104_LinkParameters defaults()
    {
        CS104_LinkParameters p;
        CS104_LinkParameters_setDefaults(&p);
        return p;
    }

    // Connects at `now` and confirms STARTDT.
    void start(uint64_t now = 1000)
    {
        CS104_Link_connected(link.get(), now);
        ASSERT_EQ(receive(u(CS104_U_STARTDT_CON), now), CS104_CLOSE_NONE);
        ASSERT_EQ(CS104_Link_getState(link.get()), CS104_LINK_ACTIVE);
        // Drops the STARTDT act so that parsed() afterwards holds only the frames that follow.
        sent.clear();
    }

    // Hands over one whole APDU. CS104_CLOSE_NONE means the link stays open; any other value names
    // the reason it closed.
    CS104_CloseReason receive(const std::vector<uint8_t> &apdu, uint64_t now)
    {
        return CS104_Link_receive(link.get(), apdu.data(), static_cast<int>(apdu.size()), now);
    }

    static std::vector<uint8_t> u(CS104_UFunction function)
    {
        std::vector<uint8_t> apdu(CS104_APCI_SIZE);
        CS104_APCI_writeU(apdu.data(), function);
        return apdu;
    }
    // Builds an S-frame whose N(R) acknowledges all I-frames numbered below receive.
    static std::vector<uint8_t> s(int receive)
    {
        std::vector<uint8_t> apdu(CS104_APCI_SIZE);
        CS104_APCI_writeS(apdu.data(), receive);
        return apdu;
    }
    // The buffer is first made CS104_MAX_APDU_SIZE long, then cut to the length that writeI
    // returns. The ASDU is two octets: content, then 0.
    static std::vector<uint8_t> i(int send, int receive, uint8_t content = 0x2a)
    {
        std::vector<uint8_t> apdu(CS104_MAX_APDU_SIZE);
        const uint8_t asdu[2] = {content, 0};
        apdu.resize(
            static_cast<std::size_t>(CS104_APCI_writeI(apdu.data(), send, receive, asdu, 2)));
        return apdu;
    }

    // The frames sent since the last clear, parsed.
    std::vector<CS104_APCI> parsed() const
    {
        std::vector<CS104_APCI> result;
        for (const auto &apdu : sent) {
            CS104_APCI apci;
            EXPECT_TRUE(CS104_APCI_parse(&apci, apdu.data(), static_cast<int>(apdu.size())));
            result.push_back(apci);
        }
        return result;
    }

    CS104_LinkStatistics statistics() const
    {
        CS104_LinkStatistics st;
        CS104_Link_getStatistics(link.get(), &st);
        return st;
    }

    std::unique_ptr<sCS104_Link, LinkDeleter> link;
    // Copies of every APDU the link passed to its send handler, in the order they were sent.
    std::vector<std::vector<uint8_t>> sent;
    // Only ASDUs the handler accepted. Refused ones are counted in refused instead.
    std::vector<std::vector<uint8_t>> asdus;
    std::vector<CS104_LinkState> states;
    // Run from the ASDU handler, like an owner that answers data.
    bool answer_each_asdu = false;
    // The owner's consumer is full: ASDUs are refused.
    bool refuse = false;
    int refused = 0;

  private:
    static void on_send(void *self, const uint8_t *apdu, int size)
    {
        static_cast<Station *>(self)->sent.emplace_back(apdu, apdu + size);
    }
    // Returning false refuses the ASDU. When answer_each_asdu is set, a one-octet ASDU is sent
    // from inside the handler with time 0, so the link must accept sendASDU while it is still
    // delivering. That I-frame carries the current V(R).
    static bool on_asdu(void *context, const uint8_t *asdu, int size)
    {
        auto *self = static_cast<Station *>(context);
        if (self->refuse) {
            self->refused++;
            return false;
        }
        self->asdus.emplace_back(asdu, asdu + size);
        if (self->answer_each_asdu) {
            const uint8_t reply[1] = {0x64};
            CS104_Link_sendASDU(self->link.get(), reply, 1, 0);
        }
        return true;
    }
    static void on_state(void *self, CS104_LinkState state)
    {
        static_cast<Station *>(self)->states.push_back(state);
    }
};

// Matches a U-frame of the given function; any other format never matches.
bool is_u(const CS104_APCI &apci, CS104_UFunction function)
{
    return apci.format == CS104_FORMAT_U && apci.function == function;
}

} // namespace

TEST(Link, CreateRefusesParametersOutOfRange)
{
    struct Case {
        const char *name;
        int k, w, t1, t2, t3;
        bool valid;
    };
    // The bounds these cases set: k and w from 1 to 32767, t1 and t3 above 0, and t2 above 0 and
    // below t1. Equal t1 and t2 are refused, and the smallest valid set is t1 2, t2 1.
    const Case cases[] = {
        {"defaults", 12, 8, 15000, 10000, 20000, true},
        {"smallest", 1, 1, 2, 1, 1, true},
        {"largest k and w", 32767, 32767, 15000, 10000, 20000, true},
        {"k 0", 0, 8, 15000, 10000, 20000, false},
        {"k 32768", 32768, 8, 15000, 10000, 20000, false},
        {"w 0", 12, 0, 15000, 10000, 20000, false},
        {"t1 0", 12, 8, 0, 10000, 20000, false},
        {"t2 equal to t1", 12, 8, 10000, 10000, 20000, false},
        {"t2 0", 12, 8, 15000, 0, 20000, false},
        {"t3 0", 12, 8, 15000, 10000, 0, false},
    };
    for (const Case &c : cases) {
        // The aggregate fills k, w, t1, t2 and t3 in that order.
        Station station(CS104_LinkParameters{c.k, c.w, c.t1, c.t2, c.t3});
        EXPECT_EQ(station.link != nullptr, c.valid) << c.name;
    }
    const CS104_LinkParameters p = Station::defaults();
    // Valid parameters are still refused when the send handler is null.
    const CS104_LinkHandlers no_send = {nullptr, [](void *, const uint8_t *, int) { return true; },
                                        nullptr};
    EXPECT_EQ(CS104_Link_create(&p, &no_send, nullptr), nullptr);
}

TEST(Link, StartdtConStartsDataTransfer)
{
    Station station;
    ASSERT_TRUE(station.link);
    EXPECT_EQ(CS104_Link_getState(station.link.get()), CS104_LINK_CLOSED);
    CS104_Link_connected(station.link.get(), 1000);
    EXPECT_EQ(CS104_Link_getState(station.link.get()), CS104_LINK_STARTING);
    ASSERT_EQ(station.parsed().size(), 1u);
    EXPECT_TRUE(is_u(station.parsed()[0], CS104_U_STARTDT_ACT));
    // No I-frame may be sent until STARTDT is confirmed.
    EXPECT_FALSE(CS104_Link_canSend(station.link.get()));
    // The next deadline is t1 of STARTDT act (t3 is later).
    EXPECT_EQ(CS104_Link_getNextDeadline(station.link.get()), 1000u + 15000u);

    // A con the link did not ask for changes nothing.
    EXPECT_EQ(station.receive(Station::u(CS104_U_TESTFR_CON), 1100), CS104_CLOSE_NONE);
    EXPECT_EQ(CS104_Link_getState(station.link.get()), CS104_LINK_STARTING);

    EXPECT_EQ(station.receive(Station::u(CS104_U_STARTDT_CON), 1200), CS104_CLOSE_NONE);
    EXPECT_EQ(CS104_Link_getState(station.link.get()), CS104_LINK_ACTIVE);
    EXPECT_EQ(station.states, std::vector<CS104_LinkState>{CS104_LINK_ACTIVE});
    EXPECT_TRUE(CS104_Link_canSend(station.link.get()));
    // The con stopped t1, so reaching the exact expiry time no longer closes the link.
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 1000 + 15000), CS104_CLOSE_NONE)
        << "t1 of STARTDT stopped by the con";
}

TEST(Link, T1ClosesWhenAnActOrAnIFrameIsNotAnswered)
{
    struct Case {
        const char *name;
        bool start;        // data transfer started before
        bool send_i_frame; // an I-frame waits for its acknowledgement
        bool acknowledge;  // the station acknowledges it
        bool idle;         // let t3 send TESTFR act first
    };
    // Each case leaves one act or I-frame unanswered. In the idle case, t3 expires at t0 + 20000
    // and sends TESTFR act, and t0 moves there so that t1 counts from the act.
    const Case cases[] = {
        {"STARTDT con missing", false, false, false, false},
        {"I-frame not acknowledged", true, true, false, false},
        {"TESTFR con missing", true, false, false, true},
    };
    for (const Case &c : cases) {
        Station station;
        uint64_t t0 = 1000;
        if (c.start)
            station.start(t0);
        else
            CS104_Link_connected(station.link.get(), t0);
        if (c.send_i_frame) {
            const uint8_t asdu[1] = {1};
            ASSERT_TRUE(CS104_Link_sendASDU(station.link.get(), asdu, 1, t0));
        }
        if (c.idle) {
            ASSERT_EQ(CS104_Link_tick(station.link.get(), t0 + 20000), CS104_CLOSE_NONE);
            ASSERT_TRUE(is_u(station.parsed().back(), CS104_U_TESTFR_ACT)) << c.name;
            t0 += 20000;
        }
        // t1 expires at exactly t0 + 15000: one unit earlier nothing happens.
        EXPECT_EQ(CS104_Link_tick(station.link.get(), t0 + 14999), CS104_CLOSE_NONE) << c.name;
        EXPECT_EQ(CS104_Link_tick(station.link.get(), t0 + 15000), CS104_CLOSE_T1) << c.name;
        EXPECT_EQ(CS104_Link_getState(station.link.get()), CS104_LINK_CLOSED) << c.name;
        EXPECT_EQ(station.statistics().t1Expiries, 1u) << c.name;
        // A closed link has no deadline, which getNextDeadline reports as 0.
        EXPECT_EQ(CS104_Link_getNextDeadline(station.link.get()), 0u) << c.name;
    }
}

TEST(Link, AnAcknowledgedIFrameStopsT1)
{
    Station station;
    station.start(1000);
    const uint8_t asdu[1] = {1};
    // The frames are sent at 1000 and 5000. S(1) at 2000 acknowledges only the first, so t1 now
    // counts from 5000 and ends at 20000.
    ASSERT_TRUE(CS104_Link_sendASDU(station.link.get(), asdu, 1, 1000));
    ASSERT_TRUE(CS104_Link_sendASDU(station.link.get(), asdu, 1, 5000));
    EXPECT_EQ(station.receive(Station::s(1), 2000), CS104_CLOSE_NONE);
    EXPECT_EQ(CS104_Link_getUnacknowledged(station.link.get()), 1);
    // The second frame's own t1 counts from its send time.
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 16000), CS104_CLOSE_NONE);
    // An I-frame's N(R) of 2 acknowledges the second frame just as an S-frame would.
    EXPECT_EQ(station.receive(Station::i(0, 2), 17000), CS104_CLOSE_NONE);
    EXPECT_EQ(CS104_Link_getUnacknowledged(station.link.get()), 0);
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 20000), CS104_CLOSE_NONE);
}

TEST(Link, WrongSequenceNumbersClose)
{
    struct Case {
        const char *name;
        int sent_before; // I-frames we sent
        std::vector<uint8_t> apdu;
    };
    // After start, V(S) and V(R) are both 0. 32767 is the number before 0 in the 32768 cycle. With
    // two frames sent, only N(R) 0 to 2 is valid, so 3 is out of range, and 32767 lies behind the
    // last acknowledged 0.
    const Case cases[] = {
        {"N(S) skips one", 0, Station::i(1, 0)},
        {"N(S) repeats", 0, Station::i(32767, 0)},
        {"I-frame acknowledges a frame never sent", 0, Station::i(0, 1)},
        {"S-frame acknowledges a frame never sent", 2, Station::s(3)},
        {"S-frame N(R) behind what was acknowledged", 0, Station::s(32767)},
    };
    for (const Case &c : cases) {
        Station station;
        station.start();
        const uint8_t asdu[1] = {1};
        for (int n = 0; n < c.sent_before; n++)
            ASSERT_TRUE(CS104_Link_sendASDU(station.link.get(), asdu, 1, 1000));
        EXPECT_EQ(station.receive(c.apdu, 1100), CS104_CLOSE_SEQUENCE) << c.name;
        EXPECT_EQ(station.statistics().sequenceErrors, 1u) << c.name;
        EXPECT_EQ(CS104_Link_getState(station.link.get()), CS104_LINK_CLOSED) << c.name;
        // Not even the ASDU of the faulty I-frame is delivered.
        EXPECT_TRUE(station.asdus.empty()) << c.name << ": nothing delivered";
    }
}

TEST(Link, ANonApciFrameClosesAndAClosedLinkIgnoresInput)
{
    Station station;
    station.start();
    EXPECT_EQ(station.receive(octets("68 04 0f 00 00 00"), 1100), CS104_CLOSE_PROTOCOL);
    EXPECT_EQ(CS104_Link_getState(station.link.get()), CS104_LINK_CLOSED);
    // After closing, the link takes no input: receive returns CS104_CLOSE_NONE, delivers nothing,
    // and stop fails.
    EXPECT_EQ(station.receive(Station::i(0, 0), 1200), CS104_CLOSE_NONE);
    EXPECT_TRUE(station.asdus.empty());
    EXPECT_FALSE(CS104_Link_stop(station.link.get(), 1300));
}

TEST(Link, ReceivedIFramesAreAcknowledgedAfterWOrT2)
{
    CS104_LinkParameters p = Station::defaults();
    p.w = 3;
    Station station(p);
    station.start(1000);
    // All seven I-frames arrive at 1000 with w = 3, so S-frames go out after the third and the
    // sixth with N(R) 3 and 6. The seventh is left unacknowledged.
    for (int n = 0; n < 7; n++)
        ASSERT_EQ(station.receive(Station::i(n, 0, static_cast<uint8_t>(n)), 1000),
                  CS104_CLOSE_NONE);
    ASSERT_EQ(station.asdus.size(), 7u);
    EXPECT_EQ(station.asdus[6][0], 6);
    auto frames = station.parsed();
    ASSERT_EQ(frames.size(), 2u) << "one S-frame after each third I-frame";
    EXPECT_EQ(frames[0].format, CS104_FORMAT_S);
    EXPECT_EQ(frames[0].receiveSequence, 3);
    EXPECT_EQ(frames[1].receiveSequence, 6);

    // The seventh waits for t2, which counts from when it arrived.
    EXPECT_EQ(CS104_Link_getNextDeadline(station.link.get()), 1000u + 10000u);
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 10999), CS104_CLOSE_NONE);
    EXPECT_EQ(station.parsed().size(), 2u);
    // t2 runs from the seventh frame's arrival at 1000 to 11000, and only then is S(7) sent.
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 11000), CS104_CLOSE_NONE);
    frames = station.parsed();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].format, CS104_FORMAT_S);
    EXPECT_EQ(frames[2].receiveSequence, 7);
    EXPECT_EQ(station.statistics().sFramesSent, 3u);
    EXPECT_EQ(station.statistics().iFramesReceived, 7u);
}

TEST(Link, AnIFrameWeSendAcknowledgesWhatWasReceived)
{
    CS104_LinkParameters p = Station::defaults();
    p.w = 2;
    Station station(p);
    station.start();
    station.answer_each_asdu = true;
    // Each I-frame the station sends uses N(R) n to acknowledge the link's n answers so far, so k
    // never fills. Each answer carries V(R), which resets the w count, so no S-frame is needed.
    // After four rounds the last answer has N(S) 3 and N(R) 4.
    for (int n = 0; n < 4; n++)
        ASSERT_EQ(station.receive(Station::i(n, n), 1000), CS104_CLOSE_NONE);
    for (const CS104_APCI &apci : station.parsed())
        EXPECT_EQ(apci.format, CS104_FORMAT_I) << "no S-frame needed";
    EXPECT_EQ(station.parsed().back().receiveSequence, 4);
    EXPECT_EQ(station.parsed().back().sendSequence, 3);
}

TEST(Link, AtMostKIFramesAreOutstanding)
{
    CS104_LinkParameters p = Station::defaults();
    p.k = 3;
    Station station(p);
    station.start();
    const uint8_t asdu[1] = {1};
    for (int n = 0; n < 3; n++)
        ASSERT_TRUE(CS104_Link_sendASDU(station.link.get(), asdu, 1, 1000));
    // Three outstanding frames fill k = 3, and a fourth is refused without being sent.
    EXPECT_FALSE(CS104_Link_canSend(station.link.get()));
    EXPECT_FALSE(CS104_Link_sendASDU(station.link.get(), asdu, 1, 1000));
    EXPECT_EQ(station.sent.size(), 3u);
    // S(2) acknowledges frames 0 and 1, which frees two places: frames 3 and 4 go out, and a sixth
    // send is refused again.
    ASSERT_EQ(station.receive(Station::s(2), 1100), CS104_CLOSE_NONE);
    EXPECT_TRUE(CS104_Link_sendASDU(station.link.get(), asdu, 1, 1100));
    EXPECT_TRUE(CS104_Link_sendASDU(station.link.get(), asdu, 1, 1100));
    EXPECT_FALSE(CS104_Link_sendASDU(station.link.get(), asdu, 1, 1100));
    EXPECT_EQ(station.parsed().back().sendSequence, 4);
    EXPECT_FALSE(CS104_Link_sendASDU(station.link.get(), asdu, 0, 1100)) << "empty ASDU";
}

TEST(Link, SequenceNumbersWrapAt32768BothWays)
{
    CS104_LinkParameters p = Station::defaults();
    p.w = 100;
    Station station(p);
    station.start(1000);
    const uint8_t asdu[1] = {1};
    // 32768 + 5 rounds, each moving V(R) and V(S) by one, bring both back to 5. In each round the
    // station's I-frame and S-frame keep the link's send window empty.
    const int total = 32768 + 5;
    for (int n = 0; n < total; n++) {
        ASSERT_EQ(station.receive(Station::i(n % 32768, n % 32768), 1000), CS104_CLOSE_NONE) << n;
        ASSERT_TRUE(CS104_Link_sendASDU(station.link.get(), asdu, 1, 1000)) << n;
        const int next = (n + 1) % 32768;
        ASSERT_EQ(CS104_Link_getSendSequence(station.link.get()), next);
        ASSERT_EQ(station.receive(Station::s(next), 1000), CS104_CLOSE_NONE) << n;
    }
    EXPECT_EQ(CS104_Link_getReceiveSequence(station.link.get()), 5);
    EXPECT_EQ(CS104_Link_getSendSequence(station.link.get()), 5);
    // The last frame sent is the link's own I-frame, which carries V(R) 5.
    EXPECT_EQ(station.parsed().back().receiveSequence, 5);
    EXPECT_EQ(station.statistics().sequenceErrors, 0u);
    EXPECT_EQ(station.asdus.size(), static_cast<std::size_t>(total));
}

TEST(Link, OutstandingFramesAcrossTheWrapKeepTheirT1)
{
    CS104_LinkParameters p = Station::defaults();
    p.k = 12;
    Station station(p);
    station.start(0);
    const uint8_t asdu[1] = {1};
    // Bring V(S) to 32765 with every frame acknowledged.
    for (int n = 0; n < 32765; n++) {
        ASSERT_TRUE(CS104_Link_sendASDU(station.link.get(), asdu, 1, 0));
        ASSERT_EQ(station.receive(Station::s((n + 1) % 32768), 0), CS104_CLOSE_NONE);
    }
    // Twelve outstanding across the wrap, sent at 1000, 1001, ...
    for (int n = 0; n < 12; n++)
        ASSERT_TRUE(CS104_Link_sendASDU(station.link.get(), asdu, 1, 1000u + n));
    // N(R) 2 acknowledges five frames across the wrap, from 32765 to 1. Seven stay outstanding,
    // and the oldest, N(S) 2, was sent at 1005, so t1 ends at 16005.
    ASSERT_EQ(station.receive(Station::s(2), 2000), CS104_CLOSE_NONE) << "32765 to 1 acknowledged";
    EXPECT_EQ(CS104_Link_getUnacknowledged(station.link.get()), 7);
    EXPECT_EQ(CS104_Link_getNextDeadline(station.link.get()), 1005u + 15000u);
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 1005 + 14999), CS104_CLOSE_NONE);
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 1005 + 15000), CS104_CLOSE_T1);
}

TEST(Link, AnIdleLinkIsTestedAfterT3)
{
    Station station;
    station.start(1000);
    // Any received frame starts t3 again.
    ASSERT_EQ(station.receive(Station::i(0, 0), 5000), CS104_CLOSE_NONE);
    // At 15000, t2 (5000 + 10000) sends an S-frame. Sending it does not restart t3: at 24999 no
    // test has gone out yet.
    ASSERT_EQ(CS104_Link_tick(station.link.get(), 15000), CS104_CLOSE_NONE); // t2: S-frame
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 24999), CS104_CLOSE_NONE);
    EXPECT_EQ(station.parsed().size(), 1u);
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 25000), CS104_CLOSE_NONE);
    ASSERT_EQ(station.parsed().size(), 2u);
    EXPECT_TRUE(is_u(station.parsed()[1], CS104_U_TESTFR_ACT));
    // Answered: no close at t1, and the next test after another t3.
    ASSERT_EQ(station.receive(Station::u(CS104_U_TESTFR_CON), 26000), CS104_CLOSE_NONE);
    // 40000 is when the TESTFR act's t1 (25000 + 15000) would have expired. The con at 26000
    // stopped it and restarted t3, so the next act goes out at 46000.
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 40000), CS104_CLOSE_NONE);
    EXPECT_EQ(station.parsed().size(), 2u);
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 46000), CS104_CLOSE_NONE);
    EXPECT_EQ(station.parsed().size(), 3u);
    // The statistics keep the STARTDT act that start() cleared from sent.
    EXPECT_EQ(station.statistics().uFramesSent, 3u); // STARTDT act, two TESTFR act
}

TEST(Link, ATestFromTheStationIsAnswered)
{
    Station station;
    station.start();
    ASSERT_EQ(station.receive(Station::u(CS104_U_TESTFR_ACT), 2000), CS104_CLOSE_NONE);
    ASSERT_EQ(station.parsed().size(), 1u);
    EXPECT_TRUE(is_u(station.parsed()[0], CS104_U_TESTFR_CON));
    // A con the link sent starts no t1, so even a tick past 15000 does not close it.
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 2000 + 16000), CS104_CLOSE_NONE)
        << "a con we sent waits for nothing";
}

TEST(Link, StopAcknowledgesThenStopsDataTransfer)
{
    Station station;
    station.start(1000);
    ASSERT_EQ(station.receive(Station::i(0, 0), 1000), CS104_CLOSE_NONE);
    // The pending receipt is acknowledged first with S(1), and then STOPDT act is sent. While
    // STOPPING, no I-frame can be sent.
    ASSERT_TRUE(CS104_Link_stop(station.link.get(), 1100));
    const auto frames = station.parsed();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].format, CS104_FORMAT_S);
    EXPECT_EQ(frames[0].receiveSequence, 1);
    EXPECT_TRUE(is_u(frames[1], CS104_U_STOPDT_ACT));
    EXPECT_EQ(CS104_Link_getState(station.link.get()), CS104_LINK_STOPPING);
    EXPECT_FALSE(CS104_Link_canSend(station.link.get()));
    ASSERT_EQ(station.receive(Station::u(CS104_U_STOPDT_CON), 1200), CS104_CLOSE_NONE);
    EXPECT_EQ(CS104_Link_getState(station.link.get()), CS104_LINK_STOPPED);
    EXPECT_EQ(station.states.back(), CS104_LINK_STOPPED);
}

TEST(Link, WhatArrivesWhileStoppingIsAcknowledgedAtOnce)
{
    Station station;
    station.start(1000);
    ASSERT_TRUE(CS104_Link_stop(station.link.get(), 1100));
    station.sent.clear();
    // While stopping, each I-frame is acknowledged as it arrives, without waiting for w or t2. The
    // two ASDUs are still delivered.
    for (int n = 0; n < 2; n++)
        ASSERT_EQ(station.receive(Station::i(n, 0), 1200), CS104_CLOSE_NONE);
    const auto frames = station.parsed();
    ASSERT_EQ(frames.size(), 2u) << "one S-frame per I-frame, w is not waited for";
    EXPECT_EQ(frames[1].format, CS104_FORMAT_S);
    EXPECT_EQ(frames[1].receiveSequence, 2);
    EXPECT_EQ(station.asdus.size(), 2u);
    // No STOPDT con within t1 closes.
    EXPECT_EQ(CS104_Link_tick(station.link.get(), 1100 + 15000), CS104_CLOSE_T1);
}

// The station's own acts: each is confirmed; its STOPDT act stops data
// transfer until the link starts it again.
TEST(Link, TheStationsOwnActsAreConfirmed)
{
    struct Case {
        const char *name;
        CS104_UFunction act;
        std::vector<CS104_UFunction> answers;
        CS104_LinkState state;
    };
    const Case cases[] = {
        {"STARTDT act", CS104_U_STARTDT_ACT, {CS104_U_STARTDT_CON}, CS104_LINK_ACTIVE},
        {"STOPDT act", CS104_U_STOPDT_ACT, {CS104_U_STOPDT_CON}, CS104_LINK_STOPPED},
        {"TESTFR act", CS104_U_TESTFR_ACT, {CS104_U_TESTFR_CON}, CS104_LINK_ACTIVE},
    };
    // Each station act is answered with its con and leaves the link with no act outstanding. A
    // tick at 18000, past any t1 from 2000, therefore closes nothing.
    for (const Case &c : cases) {
        Station station;
        station.start(1000);
        ASSERT_EQ(station.receive(Station::u(c.act), 2000), CS104_CLOSE_NONE) << c.name;
        const auto frames = station.parsed();
        ASSERT_EQ(frames.size(), c.answers.size()) << c.name;
        for (std::size_t n = 0; n < frames.size(); n++)
            EXPECT_TRUE(is_u(frames[n], c.answers[n])) << c.name;
        EXPECT_EQ(CS104_Link_getState(station.link.get()), c.state) << c.name;
        EXPECT_EQ(CS104_Link_tick(station.link.get(), 2000 + 16000), CS104_CLOSE_NONE) << c.name;
    }

    // After the station's STOPDT act, received frames are acknowledged
    // first, and the link starts data transfer again on its owner's call.
    Station station;
    station.start(1000);
    ASSERT_EQ(station.receive(Station::i(0, 0), 1500), CS104_CLOSE_NONE);
    ASSERT_EQ(station.receive(Station::u(CS104_U_STOPDT_ACT), 2000), CS104_CLOSE_NONE);
    auto frames = station.parsed();
    // The two frames are S(1) for the I-frame received at 1500 and then STOPDT con.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].format, CS104_FORMAT_S);
    EXPECT_EQ(frames[0].receiveSequence, 1);
    EXPECT_EQ(station.states.back(), CS104_LINK_STOPPED);
    EXPECT_FALSE(CS104_Link_canSend(station.link.get()));
    // stop fails in STOPPED. start succeeds only from STOPPED, sends STARTDT act, and moves the
    // link to STARTING.
    EXPECT_FALSE(CS104_Link_stop(station.link.get(), 2100));
    ASSERT_TRUE(CS104_Link_start(station.link.get(), 3000));
    EXPECT_FALSE(CS104_Link_start(station.link.get(), 3000)) << "only from STOPPED";
    EXPECT_TRUE(is_u(station.parsed().back(), CS104_U_STARTDT_ACT));
    EXPECT_EQ(CS104_Link_getState(station.link.get()), CS104_LINK_STARTING);
    ASSERT_EQ(station.receive(Station::u(CS104_U_STARTDT_CON), 3100), CS104_CLOSE_NONE);
    EXPECT_EQ(CS104_Link_getState(station.link.get()), CS104_LINK_ACTIVE);
}

// A refused ASDU leaves the I-frame unreceived: V(R) stays, nothing is
// acknowledged for it, and the same APDU given again is taken in sequence.
TEST(Link, ARefusedASDUIsNotReceived)
{
    CS104_LinkParameters p = Station::defaults();
    p.w = 2;
    Station station(p);
    station.start(1000);
    // With w = 2, the first frame is taken but not yet acknowledged. Its t2 runs from 1000 to
    // 11000.
    ASSERT_EQ(station.receive(Station::i(0, 0), 1000), CS104_CLOSE_NONE);
    station.refuse = true;
    // A refused frame leaves V(R) at 1 and does not count toward w, so the same N(S) 1 stays the
    // expected number.
    for (int attempt = 0; attempt < 3; attempt++)
        ASSERT_EQ(station.receive(Station::i(1, 0), 1100), CS104_CLOSE_NONE);
    EXPECT_EQ(station.refused, 3);
    EXPECT_EQ(CS104_Link_getReceiveSequence(station.link.get()), 1);
    EXPECT_TRUE(station.parsed().empty()) << "w is not reached by refused frames";
    EXPECT_EQ(station.statistics().iFramesReceived, 1u);
    // t2 still runs for the first, which was taken.
    EXPECT_EQ(CS104_Link_getNextDeadline(station.link.get()), 1000u + 10000u);

    station.refuse = false;
    // Once accepted, the frame brings the count to w = 2, and S(2) is sent at once.
    ASSERT_EQ(station.receive(Station::i(1, 0), 1200), CS104_CLOSE_NONE);
    ASSERT_EQ(station.asdus.size(), 2u);
    auto frames = station.parsed();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].receiveSequence, 2);

    // acknowledge() sends an S-frame only when something is unacknowledged.
    ASSERT_EQ(station.receive(Station::i(2, 0), 1300), CS104_CLOSE_NONE);
    // The first call sends S(3) for the frame received at 1300. The second sends nothing because
    // nothing is left unacknowledged.
    CS104_Link_acknowledge(station.link.get());
    CS104_Link_acknowledge(station.link.get());
    frames = station.parsed();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].receiveSequence, 3);
}

TEST(Link, ANewConnectionStartsFromZero)
{
    Station station;
    station.start(1000);
    const uint8_t asdu[1] = {1};
    ASSERT_TRUE(CS104_Link_sendASDU(station.link.get(), asdu, 1, 1000));
    ASSERT_EQ(station.receive(Station::i(0, 1), 1000), CS104_CLOSE_NONE);
    // Disconnecting clears every timer, so the next deadline reads 0.
    CS104_Link_disconnected(station.link.get());
    EXPECT_EQ(CS104_Link_getNextDeadline(station.link.get()), 0u);
    // The new connection restarts V(S) and V(R) at 0, so i(0, 0) is taken in sequence.
    station.start(50000);
    EXPECT_EQ(CS104_Link_getSendSequence(station.link.get()), 0);
    EXPECT_EQ(CS104_Link_getReceiveSequence(station.link.get()), 0);
    EXPECT_EQ(station.receive(Station::i(0, 0), 50000), CS104_CLOSE_NONE);
    const CS104_LinkStatistics st = station.statistics();
    // The statistics are not reset: they count two STARTDT acts sent and two cons received over
    // the two connections.
    EXPECT_EQ(st.iFramesReceived, 2u) << "statistics count over connections";
    EXPECT_EQ(st.uFramesSent, 2u);
    EXPECT_EQ(st.uFramesReceived, 2u);
}

TEST(Link, Names)
{
    // The names are fixed strings that can be compared directly.
    EXPECT_STREQ(CS104_CloseReason_getName(CS104_CLOSE_T1), "t1");
    EXPECT_STREQ(CS104_CloseReason_getName(CS104_CLOSE_SEQUENCE), "sequence");
    EXPECT_STREQ(CS104_CloseReason_getName(CS104_CLOSE_PROTOCOL), "protocol");
    EXPECT_STREQ(CS104_LinkState_getName(CS104_LINK_ACTIVE), "active");
}
