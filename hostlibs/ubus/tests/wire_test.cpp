// Whole frames on the wire, byte for byte: libubus against a scripted broker
// socket, and ubusd's own replies against a raw socket.
#include "ubus_test_util.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "test_object.h"

using namespace ubus_test;

namespace
{

// A listening socket that accepts one libubus client and sends it HELLO;
// the test then reads and writes raw frames on server().
class ScriptedBroker
{
  public:
    // ubus_connect blocks until it gets HELLO, and the server side can only send HELLO after
    // accept, so accept runs on a thread. Joining after the connect means server_ is set before
    // any test uses it. The HELLO root is just a length word of 4, an empty attribute.
    ScriptedBroker()
    {
        path_ = dir_.path() + "/s.sock";
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un sun {
        };
        sun.sun_family = AF_UNIX;
        snprintf(sun.sun_path, sizeof(sun.sun_path), "%s", path_.c_str());
        EXPECT_EQ(bind(listen_fd_, reinterpret_cast<struct sockaddr *>(&sun), sizeof(sun)), 0);
        EXPECT_EQ(listen(listen_fd_, 1), 0);
        std::thread t([this] {
            server_ = accept(listen_fd_, nullptr, nullptr);
            write_all(frame(UBUS_MSG_HELLO, 0, kClientId, hex("00000004")));
        });
        ctx_.reset(ubus_connect(path_.c_str()));
        t.join();
    }
    // The client context is freed first, so libubus closes its end before the server and listening
    // sockets close.
    ~ScriptedBroker()
    {
        ctx_.reset();
        if (server_ >= 0)
            close(server_);
        close(listen_fd_);
    }

    struct ubus_context *ctx() { return ctx_.get(); }

    // The whole frame has to go out in one write. An ASSERT failing here returns only from this
    // helper, not from the test.
    void write_all(const std::vector<uint8_t> &bytes)
    {
        ASSERT_EQ(write(server_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The length rule is the same as in RawClient::read_frame: raw counts the root including its
    // 4-byte header. Only the part past the first 12 bytes still needs reading.
    std::vector<uint8_t> read_frame()
    {
        std::vector<uint8_t> f(12);
        if (!read_n(f.data(), 12))
            return {};
        size_t raw = (size_t{f[9]} << 16) | (size_t{f[10]} << 8) | f[11];
        f.resize(8 + raw);
        if (raw > 4 && !read_n(f.data() + 12, raw - 4))
            return {};
        return f;
    }

    // An arbitrary id handed out in HELLO. HelloSetsTheClientId checks that it becomes local_id.
    static constexpr uint32_t kClientId = 0x0b569c6b;

  private:
    bool read_n(uint8_t *p, size_t n)
    {
        while (n > 0) {
            struct pollfd pf = {server_, POLLIN, 0};
            // The 2 s wait applies to each poll, not to the whole read.
            if (poll(&pf, 1, 2000) <= 0)
                return false;
            ssize_t r = read(server_, p, n);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }

    // dir_ is declared first so it exists when the constructor builds path_ from it, and so it is
    // destroyed last, after the sockets are closed.
    TempDir dir_;
    std::string path_;
    int listen_fd_ = -1;
    int server_ = -1;
    Ctx ctx_;
};

TEST(Wire, HelloSetsTheClientId)
{
    ScriptedBroker b;
    ASSERT_NE(b.ctx(), nullptr);
    EXPECT_EQ(b.ctx()->local_id, ScriptedBroker::kClientId);
}

TEST(Wire, LookupRequestAndReplies)
{
    ScriptedBroker b;
    ASSERT_NE(b.ctx(), nullptr);
    // The replies are queued before the request goes out (seq 1, peer 0).
    b.write_all(hex("00 02 0001 00000000 | 00000018 02000009 74737276 00000000 03000008 eaad539f"));
    b.write_all(hex("00 01 0001 00000000 | 0000000c 01000008 00000000"));
    uint32_t id = 0;
    // The call sends its request and then takes the queued DATA and STATUS as its replies. The id
    // comes from the object-id attribute in the DATA.
    EXPECT_EQ(ubus_lookup_id(b.ctx(), "tsrv", &id), 0);
    EXPECT_EQ(id, 0xeaad539fu);
    // The request went out during the call and waited in the socket buffer, so it can be read back
    // only now.
    EXPECT_EQ(to_hex(b.read_frame()),
              to_hex(hex("00 04 00 01 00000000 | 00000010 02000009 74737276 00 000000")));
}

TEST(Wire, InvokeDataAndStatusAsTheCaller)
{
    ScriptedBroker b;
    ASSERT_NE(b.ctx(), nullptr);
    // The replies below carry seq 8, so the call has to take the sequence number after this one.
    b.ctx()->request_seq = 7;
    b.write_all(hex("00 02 00 08 eaad539f | 0000001c 03000008 eaad539f 07000010 8300000b 0001 "
                    "7800 686900 00"));
    b.write_all(hex("00 01 00 08 eaad539f | 00000014 01000008 00000000 03000008 eaad539f"));
    struct blob_buf args {
    };
    blob_buf_init(&args, 0);
    blobmsg_add_string(&args, "x", "hi");
    std::string got;
    // A lambda that captures nothing converts to the plain function pointer ubus_invoke takes. The
    // output string comes through req->priv, filled from the &got argument, and each attribute is
    // added as name=value.
    auto cb = [](struct ubus_request *req, int, struct blob_attr *msg) {
        auto *out = static_cast<std::string *>(req->priv);
        struct blob_attr *cur;
        size_t rem;
        blobmsg_for_each_attr(cur, msg, rem) *out +=
            std::string(blobmsg_name(cur)) + "=" + blobmsg_get_string(cur);
    };
    EXPECT_EQ(ubus_invoke(b.ctx(), 0xeaad539f, "echo", args.head, cb, &got, 2000), 0);
    blob_buf_free(&args);
    EXPECT_EQ(got, "x=hi");
    EXPECT_EQ(to_hex(b.read_frame()),
              to_hex(hex("00 05 00 08 eaad539f | 00000028 03000008 eaad539f 04000009 6563686f 00 "
                         "000000 07000010 8300000b 0001 7800 686900 00")));
}

TEST(Wire, StatusWithoutStatusAttributeIsInvalidArgument)
{
    ScriptedBroker b;
    ASSERT_NE(b.ctx(), nullptr);
    b.write_all(hex("00 01 0001 00001234 | 0000000c 03000008 00001234"));
    EXPECT_EQ(ubus_invoke(b.ctx(), 0x1234, "m", nullptr, nullptr, nullptr, 2000),
              UBUS_STATUS_INVALID_ARGUMENT);
}

// The stream cannot be trusted after a bad header: the connection is
// treated as lost instead of reading on out of step.
TEST(Wire, BadFrameFromTheBrokerEndsTheConnection)
{
    const char *frames[] = {
        "01 01 0001 00001234 | 0000000c 01000008 00000000", // version 1
        "00 01 0001 00001234 | 00000002",                   // root shorter than its header
        "00 02 0001 00001234 | 00100001",                   // over 1 MiB
    };
    for (const char *f : frames) {
        ScriptedBroker b;
        ASSERT_NE(b.ctx(), nullptr);
        // The callback has to be captureless, so the counter is static rather than a captured
        // local, and it is reset for each frame.
        static int lost;
        lost = 0;
        b.ctx()->connection_lost = [](struct ubus_context *) { lost++; };
        b.write_all(hex(f));
        // The bad frame is read while the call waits for its reply, and that ends the call with
        // CONNECTION_FAILED.
        EXPECT_EQ(ubus_invoke(b.ctx(), 0x1234, "m", nullptr, nullptr, nullptr, 2000),
                  UBUS_STATUS_CONNECTION_FAILED)
            << f;
        EXPECT_EQ(lost, 1) << f;
        // After the connection is lost, the socket fd is -1, so pump() and later calls see no
        // connection.
        EXPECT_EQ(b.ctx()->sock.fd, -1) << f;
    }
}

TEST(Wire, AddObjectSendsSignatureOnceThenTheTypeId)
{
    ScriptedBroker b;
    ASSERT_NE(b.ctx(), nullptr);
    static const struct blobmsg_policy policy[] = {{"a", BLOBMSG_TYPE_STRING}};
    static const struct ubus_method methods[] = {{"m", nullptr, 0, 0, policy, 1}};
    // type is static, so the id that the first add writes into it is still there for the second
    // add.
    static struct ubus_object_type type = {"t", 0, methods, 1};
    struct ubus_object t {
    };
    t.name = "t";
    t.type = &type;
    t.methods = methods;
    t.n_methods = 1;
    // u is a copy of t and shares its type, which by then has an id. Its add is therefore expected
    // to send only the type id, not the signature again.
    struct ubus_object u = t;
    u.name = "u";

    b.write_all(hex("00 02 0001 00000000 | 00000014 03000008 11223344 05000008 55667788"));
    b.write_all(hex("00 01 0001 00000000 | 0000000c 01000008 00000000"));
    ASSERT_EQ(ubus_add_object(b.ctx(), &t), 0);
    EXPECT_EQ(t.id, 0x11223344u);
    EXPECT_EQ(type.id, 0x55667788u);
    // OBJPATH "t", SIGNATURE { table "m" { int32 "a" = 3 (String) } }
    EXPECT_EQ(to_hex(b.read_frame()),
              to_hex(hex("00 06 0001 00000000 | 00000024 02000006 74000000 06000018 "
                         "82000014 0001 6d00 8500000c 0001 6100 00000003")));

    // The reply to the second add has only the object id, because the type is already registered.
    b.write_all(hex("00 02 0002 00000000 | 0000000c 03000008 11223345"));
    b.write_all(hex("00 01 0002 00000000 | 0000000c 01000008 00000000"));
    ASSERT_EQ(ubus_add_object(b.ctx(), &u), 0);
    EXPECT_EQ(to_hex(b.read_frame()),
              to_hex(hex("00 06 0002 00000000 | 00000014 02000006 75000000 05000008 55667788")));
}

TEST(Wire, InvokeDataAndStatusAsTheOwner)
{
    ScriptedBroker b;
    ASSERT_NE(b.ctx(), nullptr);
    // test_object_type is a shared global. Clearing its id makes this add send the full signature
    // and take the id from the reply below.
    test_object_type.id = 0;
    b.write_all(hex("00 02 0001 00000000 | 00000014 03000008 eaad539f 05000008 00000777"));
    b.write_all(hex("00 01 0001 00000000 | 0000000c 01000008 00000000"));
    ASSERT_EQ(ubus_add_object(b.ctx(), &test_object), 0);
    // The ADD_OBJECT request is read and thrown away so that the next reads get the replies to the
    // forwarded call.
    b.read_frame();

    // ubusd forwards a call from client 0x99a8a7f9: OBJID, METHOD "echo",
    // USER "root", GROUP "root", DATA {"msg":"hi"}.
    b.write_all(hex("00 05 0009 99a8a7f9 | 00000044 03000008 eaad539f 04000009 6563686f 00000000 "
                    "0c000009 726f6f74 00000000 0d000009 726f6f74 00000000 "
                    "07000014 8300000f 0003 6d736700 0000 68690000"));
    // One pump runs the echo handler. Its DATA and then STATUS 0 both carry the forwarded seq and
    // the caller's id as peer.
    ASSERT_TRUE(pump(b.ctx(), 2000));
    EXPECT_EQ(to_hex(b.read_frame()), to_hex(hex("00 02 0009 99a8a7f9 | 00000020 03000008 eaad539f "
                                                 "07000014 8300000f 0003 6d736700 0000 68690000")));
    EXPECT_EQ(to_hex(b.read_frame()),
              to_hex(hex("00 01 0009 99a8a7f9 | 00000014 01000008 00000000 03000008 eaad539f")));

    // Unknown method, missing DATA, unknown object.
    struct Case {
        // An INVOKE as ubusd would forward it.
        const char *frame;
        // The only reply expected: a STATUS with no DATA before it.
        const char *status;
    } cases[] = {
        {"00 05 000a 99a8a7f9 | 0000001c 03000008 eaad539f 04000009 6e6f7065 00000000 07000004",
         "00 01 000a 99a8a7f9 | 00000014 01000008 00000003 03000008 eaad539f"},
        {"00 05 000b 99a8a7f9 | 00000018 03000008 eaad539f 04000009 6563686f 00000000",
         "00 01 000b 99a8a7f9 | 00000014 01000008 00000002 03000008 eaad539f"},
        {"00 05 000c 99a8a7f9 | 0000001c 03000008 00000bad 04000009 6563686f 00000000 07000004",
         "00 01 000c 99a8a7f9 | 00000014 01000008 00000004 03000008 00000bad"},
    };
    // Each case has to produce exactly one frame, or a leftover frame would be read as the next
    // case's reply.
    for (const Case &c : cases) {
        b.write_all(hex(c.frame));
        ASSERT_TRUE(pump(b.ctx(), 2000));
        EXPECT_EQ(to_hex(b.read_frame()), to_hex(hex(c.status))) << c.frame;
    }
}

TEST(Wire, BrokerHelloPingAndStatusBytes)
{
    TempDir dir;
    Broker broker(dir.path() + "/u.sock");
    RawClient c(broker.socket());
    const auto &h = c.hello();
    // HELLO is exactly 12 bytes: the header plus an empty root. Its first four bytes (version,
    // type, seq) are zero, and its peer field is the client id.
    ASSERT_EQ(h.size(), 12u);
    EXPECT_EQ(to_hex({h.begin(), h.begin() + 4}), "00 00 00 00");
    EXPECT_EQ(to_hex({h.begin() + 8, h.end()}), "00 00 00 04");
    // The id handed out is not below UBUS_SYSTEM_OBJECT_MAX, so it is not one of the reserved
    // system ids.
    EXPECT_GE(c.id(), uint32_t{UBUS_SYSTEM_OBJECT_MAX});

    // PING comes back as DATA with the same body, then STATUS 0.
    c.send(hex("00 03 0005 00000007 | 0000000c 03000008 01020304"));
    EXPECT_EQ(to_hex(c.read_frame()),
              to_hex(hex("00 02 0005 00000007 | 0000000c 03000008 01020304")));
    EXPECT_EQ(to_hex(c.read_frame()),
              to_hex(hex("00 01 0005 00000007 | 0000000c 01000008 00000000")));

    // Lookup of an unknown path: STATUS 4 only.
    c.send(hex("00 04 0001 00000000 | 00000010 02000009 74737276 00000000"));
    EXPECT_EQ(to_hex(c.read_frame()),
              to_hex(hex("00 01 0001 00000000 | 0000000c 01000008 00000004")));

    // HELLO, MONITOR and unknown types: STATUS 1 (invalid command).
    for (uint8_t type : {uint8_t{0}, uint8_t{11}, uint8_t{12}, uint8_t{200}}) {
        // Each bad frame has seq 3, peer 9 and an empty root. The STATUS is expected to echo the
        // same seq and peer.
        c.send(frame(type, 3, 9, hex("00000004")));
        EXPECT_EQ(to_hex(c.read_frame()),
                  to_hex(frame(UBUS_MSG_STATUS, 3, 9, hex("0000000c 01000008 00000001"))));
    }
}

TEST(Wire, BrokerAddObjectLookupAndInvokeForwarding)
{
    TempDir dir;
    Broker broker(dir.path() + "/u.sock");
    RawClient owner(broker.socket());
    RawClient caller(broker.socket());

    // ADD_OBJECT "t" with a one-method signature.
    owner.send(hex("00 06 0001 00000000 | 00000024 02000006 74000000 06000018 "
                   "82000014 0001 6d00 8500000c 0001 6100 00000003"));
    auto data = owner.read_frame();
    // 28 bytes is the 8-byte header, the root length word, and an 8-byte object-id attribute and
    // an 8-byte type-id attribute.
    ASSERT_EQ(data.size(), 28u);
    EXPECT_EQ(to_hex({data.begin(), data.begin() + 16}),
              "00 02 00 01 00 00 00 00 00 00 00 14 03 00 00 08");
    // ubusd assigns the object id, so it is read from the reply and used in the frames that
    // follow.
    uint32_t objid = (uint32_t{data[16]} << 24) | (uint32_t{data[17]} << 16) |
                     (uint32_t{data[18]} << 8) | data[19];
    EXPECT_EQ(to_hex({data.begin() + 20, data.begin() + 24}), "05 00 00 08");
    std::vector<uint8_t> typeid_bytes(data.begin() + 24, data.end());
    EXPECT_EQ(to_hex(owner.read_frame()),
              to_hex(hex("00 01 0001 00000000 | 0000000c 01000008 00000000")));

    std::vector<uint8_t> id_bytes(data.begin() + 16, data.begin() + 20);
    // LOOKUP "t": OBJPATH, OBJID, OBJTYPE, SIGNATURE as registered.
    caller.send(hex("00 04 0001 00000000 | 0000000c 02000006 74000000"));
    // The expected reply is built in pieces because the ids are known only at run time.
    std::vector<uint8_t> want = hex("00 02 0001 00000000 | 00000034 02000006 74000000 03000008");
    want.insert(want.end(), id_bytes.begin(), id_bytes.end());
    auto more = hex("05000008");
    want.insert(want.end(), more.begin(), more.end());
    want.insert(want.end(), typeid_bytes.begin(), typeid_bytes.end());
    more = hex("06000018 82000014 0001 6d00 8500000c 0001 6100 00000003");
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(to_hex(caller.read_frame()), to_hex(want));
    EXPECT_EQ(to_hex(caller.read_frame()),
              to_hex(hex("00 01 0001 00000000 | 0000000c 01000008 00000000")));

    // INVOKE reaches the owner with the caller's id, user and group.
    std::vector<uint8_t> inv = hex("00000024 03000008");
    inv.insert(inv.end(), id_bytes.begin(), id_bytes.end());
    more = hex("04000006 6d000000 07000010 8300000b 0001 7800 686900 00");
    inv.insert(inv.end(), more.begin(), more.end());
    // The caller addresses the INVOKE to the object id. The owner should see it with peer set to
    // the caller's client id.
    caller.send(frame(UBUS_MSG_INVOKE, 2, objid, inv));
    auto fwd = owner.read_frame();
    ASSERT_GE(fwd.size(), 8u);
    // Only the header is compared, since the forwarded body also carries the user and group that
    // ubusd adds.
    EXPECT_EQ(to_hex({fwd.begin(), fwd.begin() + 8}),
              to_hex(frame(UBUS_MSG_INVOKE, 2, caller.id(), {})));

    // The owner's DATA and STATUS come back with peer = the object id.
    std::vector<uint8_t> body = hex("0000001c 03000008");
    body.insert(body.end(), id_bytes.begin(), id_bytes.end());
    more = hex("07000010 8300000b 0001 7800 686900 00");
    body.insert(body.end(), more.begin(), more.end());
    // The owner addresses its DATA to the caller, and ubusd is expected to pass it on with peer
    // set to the object id and the body unchanged.
    owner.send(frame(UBUS_MSG_DATA, 2, caller.id(), body));
    EXPECT_EQ(to_hex(caller.read_frame()), to_hex(frame(UBUS_MSG_DATA, 2, objid, body)));
    std::vector<uint8_t> st = hex("00000014 01000008 00000000 03000008");
    st.insert(st.end(), id_bytes.begin(), id_bytes.end());
    owner.send(frame(UBUS_MSG_STATUS, 2, caller.id(), st));
    EXPECT_EQ(to_hex(caller.read_frame()), to_hex(frame(UBUS_MSG_STATUS, 2, objid, st)));
}

} // namespace
