// The FT 1.2 transceiver through the real SerialPort, on a pseudo-terminal
// pair: the test writes the far end of the line (the master side) and the
// transceiver reads the tty side.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <telvane/serial_port.h>
#include <telvane/serial_transceiver_ft_1_2.h>

namespace
{

using Octets = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Collects what the callbacks deliver: copies of the frames, and one log line per callback in the
// order they ran.
struct Received {
    std::vector<Octets> frames;
    std::vector<std::string> order;
};

// Handler passed to readNextMessage, with the Received object as its context pointer. It copies
// the size octets at once, because msg points into the caller's buffer, which the next read
// overwrites.
void onFrame(void *p, uint8_t *msg, int size)
{
    auto *r = static_cast<Received *>(p);
    r->frames.emplace_back(msg, msg + size);
    r->order.push_back("frame " + std::to_string(size));
}

// Raw handler: it logs only the direction and the size, which is enough to check when it runs
// relative to delivery and sending.
void onRaw(void *p, uint8_t *, int size, bool sent)
{
    static_cast<Received *>(p)->order.push_back(std::string(sent ? "raw sent " : "raw received ") +
                                                std::to_string(size));
}

class PtyLine : public testing::Test
{
  protected:
    int master = -1;
    int probe = -1; // a second descriptor on the tty side, to see its input queue
    SerialPort port = nullptr;
    // The transceiver is given the address of this struct. The tests change link.addressLength
    // between cases and expect later reads to use the new value.
    sLinkLayerParameters link{1, 200, 1000, false};
    SerialTransceiverFT12 transceiver = nullptr;
    // 261 octets is the largest frame fed here: a variable frame with L = 255 is 4 + 255 + 2
    // octets.
    uint8_t buffer[261];

    void SetUp() override
    {
        // grantpt and unlockpt must succeed before the slave name from ptsname_r can be opened.
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        char name[128];
        ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
        port = SerialPort_create(name, 115200, 8, 'N', 1);
        ASSERT_NE(port, nullptr);
        ASSERT_TRUE(SerialPort_open(port));
        probe = open(name, O_RDWR | O_NOCTTY);
        ASSERT_GE(probe, 0);
        transceiver = SerialTransceiverFT12_create(port, &link);
        ASSERT_NE(transceiver, nullptr);
        // The first timeout bounds the wait for a first octet, as the idle-line test measures with
        // 40 ms.
        SerialTransceiverFT12_setTimeouts(transceiver, 10, 100);
    }

    void TearDown() override
    {
        // The transceiver is destroyed before the port it reads from.
        SerialTransceiverFT12_destroy(transceiver);
        SerialPort_destroy(port);
        if (probe >= 0)
            close(probe);
        if (master >= 0)
            close(master);
    }

    int pending() const
    {
        int n = 0;
        // FIONREAD reports the octets queued in the tty input. If the ioctl fails, n stays 0.
        ioctl(probe, FIONREAD, &n);
        return n;
    }

    // Sends octets from the far end and waits until the tty side holds them.
    void feed(const Octets &octets)
    {
        // An octet written to the master reaches the tty side only some time later. Without
        // waiting, a read with a 10 ms first-octet timeout could see part of the input or nothing.
        // Counting from the current level allows leftovers to be present already.
        const int before = pending();
        ASSERT_EQ(write(master, octets.data(), octets.size()), static_cast<ssize_t>(octets.size()));
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (pending() < before + static_cast<int>(octets.size()) && Clock::now() < deadline)
            usleep(1000);
        ASSERT_EQ(pending(), before + static_cast<int>(octets.size()));
    }

    Received readOnce()
    {
        Received r;
        SerialTransceiverFT12_readNextMessage(transceiver, buffer, onFrame, &r);
        return r;
    }
};

// Builds 0x68 L L 0x68, then L user octets i * 3 taken modulo 256, then their sum modulo 256 as
// the checksum, then 0x16. For L = 0 this is 68 00 00 68 00 16, the same as the hand-written case.
Octets variableFrame(uint8_t length)
{
    Octets f{0x68, length, length, 0x68};
    uint8_t sum = 0;
    for (int i = 0; i < length; i++) {
        f.push_back(static_cast<uint8_t>(i * 3));
        sum = static_cast<uint8_t>(sum + i * 3);
    }
    f.push_back(sum);
    f.push_back(0x16);
    return f;
}

} // namespace

// Each case is read twice: the first read delivers at most one frame, and
// the second shows what stayed on the line for the next read.
TEST_F(PtyLine, FramesAreCutByKindAndLength)
{
    struct Case {
        std::string name;
        int addressLength;
        Octets input;
        std::vector<Octets> first, second;
    };
    const Octets var12 = variableFrame(12), var255 = variableFrame(255);
    // A fixed frame is 0x10, a control octet, addressLength address octets, a checksum and 0x16,
    // so it takes 5 octets with one address octet and 4 with none. In the junk case, a first octet
    // of 0x16 makes the read drop everything pending, so even the valid 0xE5 behind it never
    // arrives.
    const Case cases[] = {
        {"single character", 1, {0xE5}, {{0xE5}}, {}},
        {"fixed, one address octet",
         1,
         {0x10, 0x5B, 0x01, 0x5C, 0x16},
         {{0x10, 0x5B, 0x01, 0x5C, 0x16}},
         {}},
        {"fixed, no address, next frame kept",
         0,
         {0x10, 0x5B, 0x5C, 0x16, 0xE5},
         {{0x10, 0x5B, 0x5C, 0x16}},
         {{0xE5}}},
        {"variable, L = 0", 1, {0x68, 0, 0, 0x68, 0, 0x16}, {{0x68, 0, 0, 0x68, 0, 0x16}}, {}},
        {"variable, L = 12, then a single character",
         1,
         [&] {
             Octets o = var12;
             o.push_back(0xE5);
             return o;
         }(),
         {var12},
         {{0xE5}}},
        {"variable, L = 255", 1, var255, {var255}, {}},
        {"junk first octet discards what has arrived", 1, {0x16, 0xE5, 0x10, 0x5B}, {}, {}},
    };
    for (const auto &c : cases) {
        link.addressLength = c.addressLength;
        feed(c.input);
        EXPECT_EQ(readOnce().frames, c.first) << c.name;
        EXPECT_EQ(readOnce().frames, c.second) << c.name;
        // Clears whatever a case left unread, so that it cannot become the first octet of the next
        // case.
        SerialPort_discardInBuffer(port);
    }
}

TEST_F(PtyLine, IdleLineReturnsAfterTheFirstOctetTimeout)
{
    SerialTransceiverFT12_setTimeouts(transceiver, 40, 100);
    const auto start = Clock::now();
    Received r = readOnce();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_TRUE(r.frames.empty());
    // The lower bound of 35 ms leaves room for timer rounding below the 40 ms timeout. The upper
    // bound shows that the read does not block on a silent line.
    EXPECT_GE(ms, 35);
    EXPECT_LT(ms, 1000);
}

TEST_F(PtyLine, ShortFramesAreDroppedAndTheLineRecovers)
{
    struct Case {
        std::string name;
        int addressLength;
        Octets input;
    };
    // Each input stops partway through a frame. After the timeout ends that read, a fresh single
    // character must be read normally, so no partial frame may linger in the transceiver.
    const Case cases[] = {
        {"0x68 then silence", 1, {0x68}},
        {"variable frame cut short", 1, {0x68, 4, 4, 0x68, 1}},
        {"fixed frame with two address octets cut short", 2, {0x10, 1, 2, 3}},
    };
    for (const auto &c : cases) {
        link.addressLength = c.addressLength;
        feed(c.input);
        Received r = readOnce();
        EXPECT_TRUE(r.frames.empty()) << c.name;
        feed({0xE5});
        r = readOnce();
        ASSERT_EQ(r.frames.size(), 1u) << c.name;
        EXPECT_EQ(r.frames[0], Octets{0xE5}) << c.name;
    }
}

TEST_F(PtyLine, RawHandlerRunsBeforeDeliveryAndBeforeSending)
{
    Received r;
    SerialTransceiverFT12_setRawMessageHandler(transceiver, onRaw, &r);
    feed({0x10, 0x49, 0x01, 0x4A, 0x16});
    SerialTransceiverFT12_readNextMessage(transceiver, buffer, onFrame, &r);

    uint8_t out[6] = {0x68, 0, 0, 0x68, 0, 0x16};
    SerialTransceiverFT12_sendMessage(transceiver, out, 6);
    // The raw handler sees the received frame before onFrame gets it, and sees the outgoing frame
    // when it is sent.
    EXPECT_EQ(r.order, (std::vector<std::string>{"raw received 5", "frame 5", "raw sent 6"}));

    uint8_t got[6] = {};
    size_t n = 0;
    // A pty may deliver the six octets in several pieces, so reading continues until all have
    // arrived. Each poll is bounded to 2 s.
    while (n < sizeof got) {
        pollfd pfd{master, POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 2000), 1);
        ssize_t k = read(master, got + n, sizeof got - n);
        ASSERT_GT(k, 0);
        n += static_cast<size_t>(k);
    }
    EXPECT_EQ(std::memcmp(got, out, 6), 0);
}

TEST(SerialPort, RejectsBadSettingsAndReportsOpenFailure)
{
    // An unsupported baud rate, 9 data bits, parity 'X' or a null device name each make create
    // return nullptr without touching any device.
    EXPECT_EQ(SerialPort_create("/dev/null", 12345, 8, 'N', 1), nullptr);
    EXPECT_EQ(SerialPort_create("/dev/null", 9600, 9, 'N', 1), nullptr);
    EXPECT_EQ(SerialPort_create("/dev/null", 9600, 8, 'X', 1), nullptr);
    EXPECT_EQ(SerialPort_create(nullptr, 9600, 8, 'N', 1), nullptr);
    // Valid settings create a port even for a path that does not exist. Only open fails, and it
    // sets SERIAL_PORT_ERROR_OPEN_FAILED.
    SerialPort p = SerialPort_create("/nonexistent/tty", 19200, 8, 'E', 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(SerialPort_getBaudRate(p), 19200);
    EXPECT_FALSE(SerialPort_open(p));
    EXPECT_EQ(SerialPort_getLastError(p), SERIAL_PORT_ERROR_OPEN_FAILED);
    // Reading from a port that never opened returns -1.
    EXPECT_EQ(SerialPort_readByte(p), -1);
    SerialPort_destroy(p);
}
