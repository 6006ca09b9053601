// FT 1.2 framing against a scripted port: which frames are delivered, which
// timeouts are set, and when the input is discarded.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <telvane/serial_transceiver_ft_1_2.h>

#include "scripted_serial_port.h"

namespace
{

using Octets = std::vector<int>;
// The script holds ints rather than octets, so -1 can stand among values 0 to 255 without being
// mistaken for any octet.
constexpr int T = -1; // a read that times out

// Gathers what the handlers report for one read or send. frames keeps copies of each delivered
// frame, and order records every handler call in sequence so a test can check which handler ran
// first.
struct Received {
    std::vector<Octets> frames;
    std::vector<std::string> order;
    const sSerialPort *port = nullptr; // to see what was written so far
};

// Frame handler. The context must be a Received. The octets are copied into a new vector because
// the transceiver's buffer is used again on the next read.
void onFrame(void *p, uint8_t *msg, int size)
{
    auto *r = static_cast<Received *>(p);
    r->frames.emplace_back(msg, msg + size);
    r->order.push_back("frame");
}

// Raw handler. It records the direction and size but ignores the content. When port is set, it
// also records how many octets the port had written at that moment: "raw sent 5" followed by
// "written 0" shows the handler ran before the write.
void onRaw(void *p, uint8_t *msg, int size, bool sent)
{
    auto *r = static_cast<Received *>(p);
    (void)msg;
    r->order.push_back(std::string(sent ? "raw sent " : "raw received ") + std::to_string(size));
    if (r->port != nullptr)
        r->order.push_back("written " + std::to_string(r->port->written.size()));
}

// Builds a variable frame of L + 6 octets: 0x68, L twice, 0x68, the user octets 0 to L-1, a
// checksum and 0x16. L = 12 gives 18 octets, and L = 255 gives 261, which fills the whole read
// buffer used below.
Octets variableFrame(int length)
{
    Octets f{0x68, length, length, 0x68};
    for (int i = 0; i < length; i++)
        f.push_back(i);
    f.push_back(0x5A); // checksum, not checked
    f.push_back(0x16);
    return f;
}

// a is taken by value, so the caller's vector stays as it was; the result is a followed by b.
Octets concat(Octets a, const Octets &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Each case uses a fresh transceiver and makes a single readNextMessage call. As the table shows,
// only the first timeout is set before the first octet is read, and the second is set once 0x10 or
// 0x68 has started a frame; an idle line, 0xE5 or junk set only the first.
TEST(FT12Script, OneReadDeliversAtMostOneFrame)
{
    // leftInScript counts the script entries that stay unread after the call, T marks included,
    // and discards counts the discards the port records.
    struct Case {
        std::string name;
        int addressLength;
        Octets script;
        std::vector<Octets> frames;
        std::vector<int> timeouts;
        int discards;
        size_t leftInScript;
    };
    // A fixed frame is 4 + addressLength octets, so lengths 0, 1 and 2 give 4, 5 and 6. The length
    // of a variable frame comes only from the first L. The case with a wrong repeat and checksum
    // still takes 2 + 6 = 8 octets and delivers them unchanged.
    const Octets var12 = variableFrame(12);
    const Octets var255 = variableFrame(255);
    // In the junk case, two of the five entries stay unread: the discard takes 0xE5 and 0x10 but
    // leaves the T mark and the 0xE5 after it. Cut-short frames are dropped at the T with no
    // discard, and the octet that follows stays unread.
    const Case cases[] = {
        {"idle line", 1, {}, {}, {10}, 0, 0},
        {"single character", 1, {0xE5, 0xE5}, {{0xE5}}, {10}, 0, 1},
        {"fixed, one address octet",
         1,
         {0x10, 0x5B, 0x01, 0x5C, 0x16},
         {{0x10, 0x5B, 0x01, 0x5C, 0x16}},
         {10, 300},
         0,
         0},
        {"fixed, no address",
         0,
         {0x10, 0x5B, 0x5C, 0x16, 0xE5},
         {{0x10, 0x5B, 0x5C, 0x16}},
         {10, 300},
         0,
         1},
        {"fixed, two address octets",
         2,
         {0x10, 1, 2, 3, 4, 5},
         {{0x10, 1, 2, 3, 4, 5}},
         {10, 300},
         0,
         0},
        {"variable, L = 0",
         1,
         {0x68, 0, 0, 0x68, 0, 0x16},
         {{0x68, 0, 0, 0x68, 0, 0x16}},
         {10, 300},
         0,
         0},
        {"variable, L = 12", 1, var12, {var12}, {10, 300}, 0, 0},
        {"variable, L = 255", 1, var255, {var255}, {10, 300}, 0, 0},
        {"variable, wrong repeat and checksum delivered whole",
         1,
         {0x68, 2, 7, 0x00, 1, 2, 0xEE, 0x00},
         {{0x68, 2, 7, 0x00, 1, 2, 0xEE, 0x00}},
         {10, 300},
         0,
         0},
        {"0x68 then silence discards", 1, {0x68, T}, {}, {10, 300}, 1, 0},
        {"variable cut short: dropped, not discarded",
         1,
         {0x68, 4, 4, 0x68, 1, T, 0xE5},
         {},
         {10, 300},
         0,
         1},
        {"fixed cut short: dropped, not discarded",
         2,
         {0x10, 1, 2, 3, T, 0xE5},
         {},
         {10, 300},
         0,
         1},
        {"junk first octet discards what has arrived",
         1,
         {0x16, 0xE5, 0x10, T, 0xE5},
         {},
         {10},
         1,
         2},
        {"zero first octet discards", 1, {0x00, T}, {}, {10}, 1, 1},
        {"frame followed by another stays for the next read",
         1,
         concat({0xE5}, var12),
         {{0xE5}},
         {10},
         0,
         var12.size()},
    };
    for (const auto &c : cases) {
        sSerialPort port;
        // Each case gets its own port and script, so nothing left over from one case reaches the
        // next.
        port.script.assign(c.script.begin(), c.script.end());
        sLinkLayerParameters link{c.addressLength, 0, 0, false};
        SerialTransceiverFT12 tr = SerialTransceiverFT12_create(&port, &link);
        ASSERT_NE(tr, nullptr);
        // 261 octets hold the largest variable frame, with L = 255.
        uint8_t buffer[261];
        Received r;
        // A single call delivers at most one frame. In the last case the 18 octets of var12 behind
        // the 0xE5 stay in the script.
        SerialTransceiverFT12_readNextMessage(tr, buffer, onFrame, &r);
        EXPECT_EQ(r.frames, c.frames) << c.name;
        EXPECT_EQ(port.timeouts, c.timeouts) << c.name;
        EXPECT_EQ(port.discards, c.discards) << c.name;
        EXPECT_EQ(port.script.size(), c.leftInScript) << c.name;
        SerialTransceiverFT12_destroy(tr);
    }
}

// setTimeouts replaces the pair used in the table above. Both values are set again for every
// frame, as the 25, 70, 25, 70 sequence shows.
TEST(FT12Script, TimeoutsAndAddressLengthAreReadAtEachFrame)
{
    sSerialPort port;
    sLinkLayerParameters link{0, 0, 0, false};
    SerialTransceiverFT12 tr = SerialTransceiverFT12_create(&port, &link);
    SerialTransceiverFT12_setTimeouts(tr, 25, 70);
    // With address length 0, the first read takes {0x10, 1, 2, 3}. After link.addressLength
    // becomes 1, the second read takes the next five octets, so a change to the caller's
    // parameters takes effect at the next frame.
    port.script = {0x10, 1, 2, 3, 0x10, 1, 2, 3, 4};
    uint8_t buffer[261];
    Received r;
    SerialTransceiverFT12_readNextMessage(tr, buffer, onFrame, &r);
    link.addressLength = 1;
    SerialTransceiverFT12_readNextMessage(tr, buffer, onFrame, &r);
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0].size(), 4u);
    EXPECT_EQ(r.frames[1].size(), 5u);
    EXPECT_EQ(port.timeouts, (std::vector<int>{25, 70, 25, 70}));
    EXPECT_EQ(SerialTransceiverFT12_getBaudRate(tr), 9600);
    SerialTransceiverFT12_destroy(tr);
    // destroy accepts null without failing.
    SerialTransceiverFT12_destroy(nullptr);
}

TEST(FT12Script, RawHandlerSeesFramesFirstInBothDirections)
{
    sSerialPort port;
    sLinkLayerParameters link{1, 0, 0, false};
    SerialTransceiverFT12 tr = SerialTransceiverFT12_create(&port, &link);
    Received r;
    r.port = &port;
    // The context is the same Received that the frame handler uses, so both handlers write into
    // one order list.
    SerialTransceiverFT12_setRawMessageHandler(tr, onRaw, &r);

    port.script = {0xE5};
    uint8_t buffer[261];
    SerialTransceiverFT12_readNextMessage(tr, buffer, onFrame, &r);
    uint8_t out[5] = {0x10, 0x49, 0x01, 0x4A, 0x16};
    SerialTransceiverFT12_sendMessage(tr, out, 5);
    // On receive, the raw handler runs before the frame handler. On send, it runs before any octet
    // reaches the port.
    EXPECT_EQ(r.order, (std::vector<std::string>{"raw received 1", "written 0", "frame",
                                                 "raw sent 5", "written 0"}));
    EXPECT_EQ(port.written, (std::vector<uint8_t>(out, out + 5)));
    EXPECT_EQ(port.writeStarts, std::vector<int>{0});

    // Clearing the handler with null stops raw reporting, and from then on only the frame handler
    // adds to order.
    SerialTransceiverFT12_setRawMessageHandler(tr, nullptr, nullptr);
    r.order.clear();
    port.script = {0xE5};
    SerialTransceiverFT12_readNextMessage(tr, buffer, onFrame, &r);
    SerialTransceiverFT12_sendMessage(tr, out, 5);
    EXPECT_EQ(r.order, std::vector<std::string>{"frame"});
    SerialTransceiverFT12_destroy(tr);
}

// FT 1.2 knows link addresses of 0, 1 or 2 octets; any other length would
// make a fixed frame overrun the 261-octet buffer or have a negative size.
TEST(FT12Script, CreateAcceptsOnlyTheFT12AddressLengths)
{
    struct Case {
        int addressLength;
        bool created;
    };
    // Only 0, 1 and 2 are accepted. The other values cover just above the range, negatives, a
    // value over 255, and both int extremes.
    const Case cases[] = {
        {0, true},   {1, true},    {2, true},        {3, false},       {-1, false},
        {-5, false}, {300, false}, {INT_MAX, false}, {INT_MIN, false},
    };
    sSerialPort port;
    for (const auto &c : cases) {
        sLinkLayerParameters link{c.addressLength, 0, 0, false};
        SerialTransceiverFT12 tr = SerialTransceiverFT12_create(&port, &link);
        // Passing a null transceiver to destroy is allowed, so refused cases need no separate
        // path.
        EXPECT_EQ(tr != nullptr, c.created) << c.addressLength;
        SerialTransceiverFT12_destroy(tr);
    }
    sLinkLayerParameters link{1, 0, 0, false};
    // A null link parameter or a null port also makes create return null.
    EXPECT_EQ(SerialTransceiverFT12_create(&port, nullptr), nullptr);
    EXPECT_EQ(SerialTransceiverFT12_create(nullptr, &link), nullptr);
}

// The length is read again at every fixed frame; one changed to a value FT
// 1.2 does not define is not framed: nothing is written to the buffer or
// delivered, the input is discarded, and a valid length works again after.
TEST(FT12Script, AddressLengthChangedOutOfRangeFramesNothing)
{
    sSerialPort port;
    sLinkLayerParameters link{1, 0, 0, false};
    SerialTransceiverFT12 tr = SerialTransceiverFT12_create(&port, &link);
    ASSERT_NE(tr, nullptr);
    // The transceiver was created with a valid length, so each value here reaches it only through
    // the shared link struct.
    for (int addressLength : {300, 3, -5, -1, INT_MIN}) {
        // Each of the 400 0x10 octets could start a fixed frame. The T ends the input, and
        // discards is reset so that exactly one discard is expected per length.
        Octets script(400, 0x10);
        port.script.assign(script.begin(), script.end());
        port.script.push_back(T);
        port.discards = 0;
        link.addressLength = addressLength;
        // The 64 octets past 261 act as guards: the whole vector must still hold 0xCC, so nothing
        // was written either inside or beyond the buffer.
        std::vector<uint8_t> buffer(261 + 64, 0xCC);
        Received r;
        SerialTransceiverFT12_readNextMessage(tr, buffer.data(), onFrame, &r);
        EXPECT_TRUE(r.frames.empty()) << addressLength;
        EXPECT_EQ(port.discards, 1) << addressLength;
        EXPECT_EQ(buffer, std::vector<uint8_t>(261 + 64, 0xCC)) << addressLength;
    }
    // The script is replaced, and length 2 again frames {0x10, 1, 2, 3, 4, 5} as six octets.
    link.addressLength = 2;
    port.script = {0x10, 1, 2, 3, 4, 5};
    Received r;
    uint8_t buffer[261];
    SerialTransceiverFT12_readNextMessage(tr, buffer, onFrame, &r);
    EXPECT_EQ(r.frames, (std::vector<Octets>{{0x10, 1, 2, 3, 4, 5}}));
    SerialTransceiverFT12_destroy(tr);
}
