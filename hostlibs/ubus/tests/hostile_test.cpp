// ubusd under hostile input: bad headers, limits, truncated and garbage
// frames, forged replies, clients that do not read. The broker must drop the
// offender and keep serving everyone else.
#include "ubus_test_util.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ubusd.h"

using namespace ubus_test;

namespace
{

// Each test gets its own broker on a socket in a private temporary directory and speaks to it with
// RawClient byte frames rather than libubus.
class Hostile : public ::testing::Test
{
  protected:
    // A well-behaved client still gets its PING answered.
    void expect_broker_serves()
    {
        // Fails the calling test if the broker process has exited. A fresh RawClient then sends
        // one fixed frame and checks the two frames that must come back.
        ASSERT_TRUE(broker.running());
        RawClient good(broker.socket());
        ASSERT_TRUE(good.send(hex("00 03 0042 00000000 | 00000004")));
        EXPECT_EQ(to_hex(good.read_frame()), "00 02 00 42 00 00 00 00 00 00 00 04");
        // The second reply is compared after a round trip through hex, so the literal can be
        // written grouped with a separator and still match to_hex's byte-by-byte form.
        EXPECT_EQ(to_hex(good.read_frame()),
                  to_hex(hex("00 01 0042 00000000 | 0000000c 01000008 00000000")));
    }

    // Builds a frame whose root length field is raw, padded up to a multiple of 4 with 0x5a bytes.
    // Only the low 24 bits of raw are used, since the top byte is written as 0. For raw = 5 the
    // frame is 8 header bytes, the 4 length bytes, then four 0x5a bytes: 8 + ((5 + 3) & ~3) = 16
    // in all.
    static std::vector<uint8_t> ping_of_root_len(uint32_t raw)
    {
        std::vector<uint8_t> f = hex("00 03 0001 00000000");
        f.push_back(0);
        f.push_back(static_cast<uint8_t>(raw >> 16));
        f.push_back(static_cast<uint8_t>(raw >> 8));
        f.push_back(static_cast<uint8_t>(raw));
        f.resize(8 + ((raw + 3) & ~3u), 0x5a);
        return f;
    }

    TempDir dir;
    Broker broker{dir.path() + "/h.sock"};
};

TEST_F(Hostile, MalformedHeadersDropOnlyThatClient)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"root shorter than its header", hex("00 03 0001 00000000 00000002")},
        {"root length zero", hex("00 03 0001 00000000 00000000")},
        {"version 1", hex("01 03 0001 00000000 00000004")},
        {"garbage", hex("ff ff ff ff ff ff ff ff ff ff ff ff")},
        {"one byte over the limit", hex("00 03 0001 00000000 00100001")},
        {"largest raw length", hex("00 03 0001 00000000 00ffffff")},
    };
    // Each case pairs a fresh bad client with a bystander. The bad one must be disconnected, and
    // the bystander's frame must still be answered with a 12-byte frame and one more frame.
    for (const Case &c : cases) {
        RawClient bad(broker.socket());
        RawClient bystander(broker.socket());
        ASSERT_TRUE(bad.send(c.bytes)) << c.what;
        EXPECT_TRUE(bad.closed_by_peer()) << c.what;
        ASSERT_TRUE(bystander.send(hex("00 03 0001 00000000 00000004")));
        EXPECT_EQ(bystander.read_frame().size(), 12u) << c.what;
        bystander.read_frame();
    }
    expect_broker_serves();
}

TEST_F(Hostile, MessageOfExactlyTheLimitIsServed)
{
    RawClient c(broker.socket());
    // At exactly UBUS_MAX_MSGLEN the frame is echoed whole: same size, DATA at byte 1, and every
    // byte from 2 on unchanged. A STATUS frame follows.
    auto ping = ping_of_root_len(UBUS_MAX_MSGLEN);
    ASSERT_TRUE(c.send(ping));
    // A frame this large can take a while to come back, so the read waits up to 10000 ms.
    auto echo = c.read_frame(10000);
    ASSERT_EQ(echo.size(), ping.size());
    EXPECT_EQ(echo[1], UBUS_MSG_DATA);
    EXPECT_TRUE(std::equal(echo.begin() + 2, echo.end(), ping.begin() + 2));
    EXPECT_EQ(c.read_frame()[1], UBUS_MSG_STATUS);
}

// A PING of seq whose root is raw bytes long (not padded: the next frame
// follows at once).
std::vector<uint8_t> ping(uint16_t seq, uint32_t raw)
{
    // Byte 0 is 0, byte 1 is the PING type, bytes 2-3 hold seq big-endian and bytes 4-7 are zero,
    // followed by raw big-endian. raw counts its own 4 bytes, so the filler is raw - 4 copies of
    // seq's low byte. For example, ping(2, 5) is 8 + 4 + 1 = 13 bytes, so a frame sent after it
    // starts at offset 13.
    std::vector<uint8_t> f = {
        0, UBUS_MSG_PING, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0};
    for (int shift = 24; shift >= 0; shift -= 8)
        f.push_back(static_cast<uint8_t>(raw >> shift));
    f.resize(8 + raw, static_cast<uint8_t>(seq));
    return f;
}

// Waits until the peer has read everything sent on fd.
bool peer_took_all(int fd)
{
    // SIOCOUTQ reports bytes on fd the peer has not yet taken. The loop polls every 1 ms for up to
    // 10000 tries, about 10 s, and returns false on ioctl failure or when data is still pending at
    // the end.
    for (int i = 0; i < 10000; i++) {
        int unread = 0;
        if (ioctl(fd, SIOCOUTQ, &unread) < 0)
            return false;
        if (unread == 0)
            return true;
        usleep(1000);
    }
    return false;
}

TEST_F(Hostile, FramesSplitAnywhereAreServedInOrder)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> roots; // raw root lengths of the PINGs, in order
        size_t piece;                // bytes the broker gets per read
    } cases[] = {
        {"byte by byte", {4, 8, 4}, 1},
        {"cut inside the headers", {4, 4, 12}, 5},
        {"two and a half frames per read", {4, 4, 4, 4, 4, 4}, 30},
        {"roots of odd length, so frames start unaligned", {5, 7, 4, 9}, 6},
        {"a frame larger than a read, then small ones", {200000, 4, 4}, 4096},
        {"small, large and small in large pieces", {4, 150001, 4}, 100000},
    };
    for (const Case &c : cases) {
        RawClient client(broker.socket());
        std::vector<uint8_t> stream;
        // All pings of a case are joined into one stream with seq 1, 2, and so on, so replies can
        // be matched by order.
        for (size_t i = 0; i < c.roots.size(); i++) {
            auto f = ping(static_cast<uint16_t>(i + 1), c.roots[i]);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        // The stream is sent piece bytes at a time, waiting each time until the broker has read
        // them, so each read on its side sees at most one piece; with a piece of 1, every header
        // is split.
        for (size_t off = 0; off < stream.size(); off += c.piece) {
            size_t end = std::min(stream.size(), off + c.piece);
            ASSERT_TRUE(client.send({stream.begin() + static_cast<ptrdiff_t>(off),
                                     stream.begin() + static_cast<ptrdiff_t>(end)}))
                << c.what;
            ASSERT_TRUE(peer_took_all(client.fd())) << c.what << ": broker stopped reading";
        }
        // Each ping gets a DATA echo equal to it from byte 2 on. That echo is followed by a
        // 20-byte STATUS frame whose byte 3 is the low byte of the ping's seq, i + 1.
        for (size_t i = 0; i < c.roots.size(); i++) {
            auto f = ping(static_cast<uint16_t>(i + 1), c.roots[i]);
            auto echo = client.read_frame(10000);
            ASSERT_EQ(echo.size(), f.size()) << c.what << ", ping " << i + 1;
            EXPECT_EQ(echo[1], UBUS_MSG_DATA) << c.what;
            EXPECT_TRUE(std::equal(echo.begin() + 2, echo.end(), f.begin() + 2))
                << c.what << ", ping " << i + 1;
            auto status = client.read_frame();
            ASSERT_EQ(status.size(), 20u) << c.what;
            EXPECT_EQ(status[3], i + 1) << c.what;
        }
    }
    expect_broker_serves();
}

TEST_F(Hostile, TruncatedFramesDoNotStallOthers)
{
    {
        // gone sends the first 1000 bytes of a frame whose root claims 4096 and then closes with
        // the frame unfinished.
        RawClient gone(broker.socket());
        auto f = ping_of_root_len(4096);
        f.resize(1000);
        ASSERT_TRUE(gone.send(f));
    } // closes mid-frame
    // stuck and stuck_in_header stay open with partial data, one inside the body and one inside
    // the header, while the broker must keep answering others.
    RawClient stuck(broker.socket());
    ASSERT_TRUE(stuck.send(hex("00 03 0001 00000000 00000100 0300")));
    RawClient stuck_in_header(broker.socket());
    ASSERT_TRUE(stuck_in_header.send(hex("00 03 00")));
    // Two fresh clients in a row are served while both partial clients remain connected.
    expect_broker_serves();
    expect_broker_serves();
}

TEST_F(Hostile, MalformedAttributesGetStatusReplies)
{
    // One connection carries every case, so each malformed message must get a STATUS reply and
    // leave the client connected.
    RawClient c(broker.socket());
    struct Case {
        const char *what;
        const char *frame;
        const char *reply;
    } cases[] = {
        {"INVOKE with a 2-byte OBJID",
         "00 05 0001 00000000 | 00000014 03000006 0102 0000 04000006 6d000000",
         "00 01 0001 00000000 | 0000000c 01000008 00000002"},
        {"INVOKE method without NUL",
         "00 05 0002 00000000 | 00000014 03000008 00001234 04000008 6e6f7065",
         "00 01 0002 00000000 | 0000000c 01000008 00000002"},
        {"INVOKE to a missing object",
         "00 05 0003 00000000 | 00000014 03000008 00001234 04000006 6d000000",
         "00 01 0003 00000000 | 0000000c 01000008 00000004"},
        {"child longer than the root", "00 04 0004 00000000 | 00000010 02000020 74737276 00000000",
         "00 01 0004 00000000 | 0000000c 01000008 00000000"},
        {"REMOVE_OBJECT without id", "00 07 0005 00000000 | 00000004",
         "00 01 0005 00000000 | 0000000c 01000008 00000002"},
        {"REMOVE_OBJECT of nothing", "00 07 0006 00000000 | 0000000c 03000008 00001234",
         "00 01 0006 00000000 | 0000000c 01000008 00000004"},
        {"SUBSCRIBE", "00 08 0007 00000000 | 00000004",
         "00 01 0007 00000000 | 0000000c 01000008 00000008"},
    };
    for (const Case &k : cases) {
        ASSERT_TRUE(c.send(hex(k.frame))) << k.what;
        // Replies are compared as hex text so a mismatch prints readably.
        EXPECT_EQ(to_hex(c.read_frame()), to_hex(hex(k.reply))) << k.what;
    }

    // A signature with a nameless entry: the object exists but has no type,
    // so it is not listed.
    ASSERT_TRUE(c.send(hex("00 06 0008 00000000 | 00000018 02000006 74000000 "
                           "0600000c 82000008 00000000")));
    auto data = c.read_frame();
    // The DATA reply is 8 header bytes plus a 12-byte root, and a STATUS frame follows it.
    EXPECT_EQ(data.size(), 8u + 12u) << "OBJID only, no OBJTYPE";
    EXPECT_EQ(to_hex(c.read_frame()),
              to_hex(hex("00 01 0008 00000000 | 0000000c 01000008 00000000")));
    ASSERT_TRUE(c.send(hex("00 04 0009 00000000 | 0000000c 02000006 74000000")));
    EXPECT_EQ(to_hex(c.read_frame()),
              to_hex(hex("00 01 0009 00000000 | 0000000c 01000008 00000000")));
}

TEST_F(Hostile, ForgedRepliesAreDropped)
{
    RawClient victim(broker.socket());
    RawClient forger(broker.socket());
    // DATA and STATUS for objects the forger does not own, or for no one.
    std::vector<uint8_t> st = hex("00000014 01000008 00000000 03000008 00001234");
    // Each forged frame is addressed to victim's id. The victim must see nothing within 300 ms,
    // and the broker must still serve others afterwards.
    ASSERT_TRUE(forger.send(frame(UBUS_MSG_STATUS, 1, victim.id(), st)));
    ASSERT_TRUE(
        forger.send(frame(UBUS_MSG_DATA, 1, victim.id(), hex("0000000c 03000008 00001234"))));
    ASSERT_TRUE(forger.send(frame(UBUS_MSG_STATUS, 1, 0x12345678, st)));
    EXPECT_TRUE(victim.read_frame(300).empty());
    expect_broker_serves();
}

TEST_F(Hostile, ClientThatDoesNotReadIsDropped)
{
    RawClient flooder(broker.socket());
    // Each ping is 64 bytes under the limit, so up to 40 of them pile up large echoes that the
    // flooder never reads.
    auto ping = ping_of_root_len(UBUS_MAX_MSGLEN - 64);
    // Echoes pile up in the broker until it gives up on this client.
    bool dropped = false;
    // A failed send means the broker has already dropped the flooder; otherwise the peer must
    // close within 5000 ms.
    for (int i = 0; i < 40 && !dropped; i++)
        dropped = !flooder.send(ping);
    expect_broker_serves();
    EXPECT_TRUE(dropped || flooder.closed_by_peer(5000));
}

TEST_F(Hostile, RandomFramesNeverTakeTheBrokerDown)
{
    // The fixed seed 1234 makes every run send the same frames, so a failure repeats.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; round++) {
        RawClient c(broker.socket());
        for (int i = 0; i < 50; i++) {
            // The body length is a multiple of 4 from 0 to 60, so the root is 4 to 64 bytes. Its
            // length fits in the low byte, which leaves root[2] always 0.
            size_t len = 4 * (rng() % 16);
            std::vector<uint8_t> root(4 + len);
            for (auto &b : root)
                b = static_cast<uint8_t>(rng());
            root[0] = 0;
            root[1] = 0;
            root[2] = static_cast<uint8_t>(root.size() >> 8);
            root[3] = static_cast<uint8_t>(root.size());
            // Children keep sane-looking headers half of the time.
            if (len >= 8 && rng() % 2) {
                root[4] = static_cast<uint8_t>(rng() % 16);
                root[5] = 0;
                root[6] = 0;
                root[7] = static_cast<uint8_t>(4 + rng() % len);
            }
            // The frame type is 0 to 13, and seq and peer are random. A failed send means the
            // broker closed this client, so the round ends and the next round opens a new client.
            if (!c.send(frame(static_cast<uint8_t>(rng() % 14), static_cast<uint16_t>(rng()),
                              static_cast<uint32_t>(rng()), root)))
                break;
        }
    }
    expect_broker_serves();
}

TEST(BrokerSafety, PeerCredentialRule)
{
    struct Case {
        uid_t peer, own;
        bool allowed;
    } cases[] = {
        {0, 0, true}, {0, 1000, true}, {1000, 1000, true}, {1001, 1000, false}, {1000, 0, false}};
    // A peer with uid 0 is always allowed, a peer with the broker's own uid is allowed, and every
    // other pairing is refused, including a non-root peer of a root broker.
    for (const Case &c : cases)
        EXPECT_EQ(ubusd::peer_allowed(c.peer, c.own), c.allowed) << c.peer << " " << c.own;
}

TEST(BrokerSafety, SocketIsPrivateAndOnlySocketsAreReplaced)
{
    TempDir dir;
    // The socket sits in a subdirectory that does not exist yet, so open_listen_socket must create
    // it.
    std::string path = dir.path() + "/sub/u.sock";
    std::string err;
    int fd = ubusd::open_listen_socket(path.c_str(), &err);
    ASSERT_GE(fd, 0) << err;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only owner and group get read and write on the socket.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    close(fd);
    // A stale socket is replaced...
    fd = ubusd::open_listen_socket(path.c_str(), &err);
    EXPECT_GE(fd, 0) << err;
    close(fd);
    // ...a regular file is not.
    std::string file = dir.path() + "/plain";
    close(creat(file.c_str(), 0600));
    // A regular file at the path is left in place and reported as "not a socket: " plus the path.
    EXPECT_EQ(ubusd::open_listen_socket(file.c_str(), &err), -1);
    EXPECT_EQ(err, "not a socket: " + file);
    // A 200-character path exceeds sun_path, which is 108 bytes on Linux, so opening fails.
    EXPECT_EQ(ubusd::open_listen_socket(std::string(200, 'x').c_str(), &err), -1);
}

TEST(BrokerSafety, PeerOfAnotherUserIsRefused)
{
    // Switching to another uid needs root, so the test is skipped otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    TempDir dir;
    // 0755 lets the other user reach the socket inside the temporary directory.
    chmod(dir.path().c_str(), 0755);
    Broker broker(dir.path() + "/u.sock");
    // Loosen the socket on purpose: the credential check must still hold.
    chmod(broker.socket().c_str(), 0666);
    pid_t pid = fork();
    if (pid == 0) {
        // setgid comes before setuid because a process that has given up root can no longer change
        // its gid. Exit codes 3, 4 and 5 tell setup, connect and read failures apart.
        if (setgid(65534) || setuid(65534))
            _exit(3);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sun {
        };
        sun.sun_family = AF_UNIX;
        snprintf(sun.sun_path, sizeof(sun.sun_path), "%s", broker.socket().c_str());
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof(sun)) < 0)
            _exit(4);
        char buf[12];
        // A read that returns 0 means end of file: the broker closed the connection without
        // sending anything.
        _exit(read(fd, buf, sizeof(buf)) == 0 ? 0 : 5); // closed without HELLO
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent, still root, is served normally and gets a 12-byte HELLO.
    RawClient root_client(broker.socket());
    EXPECT_EQ(root_client.hello().size(), 12u);
}

} // namespace
