// libubus against the built ubusd: registration, lookup, calls, deferred
// replies, error statuses, owner loss and broker restart.
#include "ubus_test_util.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_object.h"
extern "C" {
#include <libubox/blobmsg_json.h>
}

using namespace ubus_test;

namespace
{

// Holds one entry per DATA message, in the order the caller's callback received them.
struct Replies {
    std::vector<std::string> json;
};

// Data callback for a request. Any type other than DATA fails the test. The payload is rendered as
// JSON and stored, with "(null)" when formatting returns nothing, and the malloc'd string is freed
// after it is copied.
void collect(struct ubus_request *req, int type, struct blob_attr *msg)
{
    EXPECT_EQ(type, UBUS_MSG_DATA);
    char *s = blobmsg_format_json(msg, true);
    // req->priv must point at a Replies; call() and DeferredReply set it before any reply is read.
    static_cast<Replies *>(req->priv)->json.push_back(s ? s : "(null)");
    free(s);
}

class ClientBroker : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        test_object_type.id = 0;
        test_deferred_count = 0;
        // There are two contexts on the same broker: owner serves test_object and caller makes
        // requests, so every call crosses the broker in both directions.
        owner = connect(sock);
        caller = connect(sock);
        ASSERT_TRUE(owner && caller);
        ASSERT_EQ(ubus_add_object(owner.get(), &test_object), 0);
    }

    // Starts a call from caller, lets owner handle it, and waits for the end.
    int call(const char *method, const char *json, Replies *out, uint32_t id = 0)
    {
        // The buffer starts zeroed so blob_buf_init finds no earlier storage to reuse.
        struct blob_buf b {
        };
        blob_buf_init(&b, 0);
        // With json null the request carries an empty message. A string that fails to parse fails
        // the test, but the call still goes out.
        if (json) {
            EXPECT_TRUE(blobmsg_add_json_from_string(&b, json));
        }
        struct ubus_request req;
        // An id of 0 selects test_object; other ids let a case aim at missing or system objects.
        int ret = ubus_invoke_async(caller.get(), id ? id : test_object.id, method, b.head, &req);
        blob_buf_free(&b);
        // A start error is returned as is; out stays untouched and nothing is waited for.
        if (ret)
            return ret;
        // The callback is attached after the start; replies on caller are read only inside
        // ubus_complete_request below.
        req.data_cb = collect;
        req.priv = out;
        // Drains owner until a 100 ms round brings nothing, so its handler has run before the
        // caller waits up to 2000 ms.
        while (pump(owner.get(), 100)) {
        }
        return ubus_complete_request(caller.get(), &req, 2000);
    }

    TempDir dir;
    std::string sock = dir.path() + "/ubus.sock";
    Broker broker{sock};
    Ctx owner;
    Ctx caller;
};

TEST_F(ClientBroker, RegistrationGivesIdsAndSharesTheType)
{
    // Registered objects get ids at or above UBUS_SYSTEM_OBJECT_MAX. The shared type gets a
    // nonzero id on first registration and keeps it when test_other registers with the same type.
    EXPECT_GE(test_object.id, uint32_t{UBUS_SYSTEM_OBJECT_MAX});
    EXPECT_NE(test_object_type.id, 0u);
    uint32_t first_type = test_object_type.id;
    ASSERT_EQ(ubus_add_object(owner.get(), &test_other), 0);
    EXPECT_EQ(test_object_type.id, first_type);
    EXPECT_NE(test_other.id, test_object.id);

    // A path is registered once only.
    struct ubus_object dup = test_object;
    // dup copies test_object including its path, so registering it from a second context is
    // refused with UBUS_STATUS_INVALID_ARGUMENT.
    EXPECT_EQ(ubus_add_object(caller.get(), &dup), UBUS_STATUS_INVALID_ARGUMENT);

    // Removal clears the object's id and makes its path unknown to lookups.
    EXPECT_EQ(ubus_remove_object(owner.get(), &test_other), 0);
    EXPECT_EQ(test_other.id, 0u);
    uint32_t id = 0;
    EXPECT_EQ(ubus_lookup_id(caller.get(), "test.other", &id), UBUS_STATUS_NOT_FOUND);
}

struct Listed {
    std::vector<std::string> paths;
    std::vector<uint32_t> ids;
    std::vector<std::string> signatures;
};

// Lookup callback that records the path, the id and the signature as JSON, or an empty string when
// the object has no signature.
void list_cb(struct ubus_context *, struct ubus_object_data *obj, void *priv)
{
    auto *l = static_cast<Listed *>(priv);
    l->paths.push_back(obj->path);
    l->ids.push_back(obj->id);
    char *s = obj->signature ? blobmsg_format_json(obj->signature, true) : nullptr;
    l->signatures.push_back(s ? s : "");
    free(s);
}

TEST_F(ClientBroker, LookupOneAllAndPrefix)
{
    ASSERT_EQ(ubus_add_object(owner.get(), &test_other), 0);
    uint32_t id = 0;
    EXPECT_EQ(ubus_lookup_id(caller.get(), "test.obj", &id), 0);
    EXPECT_EQ(id, test_object.id);

    Listed all;
    // A null path lists every object. Signatures show each policy field as a blobmsg type number
    // and methods without a policy as empty tables.
    EXPECT_EQ(ubus_lookup(caller.get(), nullptr, list_cb, &all), 0);
    EXPECT_EQ(all.paths, (std::vector<std::string>{"test.obj", "test.other"}));
    EXPECT_EQ(all.signatures[0],
              "{\"echo\":{\"msg\":3,\"n\":5},\"noarg\":{},\"twice\":{},\"fail\":{\"code\":5},"
              "\"defer\":{},\"fdecho\":{}}");

    Listed prefix;
    // A trailing * matches by prefix, so only test.other is returned.
    EXPECT_EQ(ubus_lookup(caller.get(), "test.ot*", list_cb, &prefix), 0);
    EXPECT_EQ(prefix.paths, std::vector<std::string>{"test.other"});

    struct Case {
        const char *path;
        int status;
    } cases[] = {{"missing", UBUS_STATUS_NOT_FOUND},
                 {"nomatch*", UBUS_STATUS_NOT_FOUND},
                 {"", UBUS_STATUS_INVALID_ARGUMENT}};
    for (const Case &c : cases) {
        // On each failure the output id keeps its sentinel 42. An empty path is rejected as
        // invalid rather than reported as not found.
        uint32_t unchanged = 42;
        EXPECT_EQ(ubus_lookup_id(caller.get(), c.path, &unchanged), c.status) << c.path;
        EXPECT_EQ(unchanged, 42u) << c.path;
    }
}

TEST_F(ClientBroker, CallWithAndWithoutArguments)
{
    Replies r;
    // echo copies only its policy fields, so "extra" is dropped from the reply.
    EXPECT_EQ(call("echo", "{\"msg\":\"hi\",\"n\":7,\"extra\":true}", &r), 0);
    EXPECT_EQ(r.json, std::vector<std::string>{"{\"msg\":\"hi\",\"n\":7}"});

    Replies none;
    EXPECT_EQ(call("noarg", nullptr, &none), 0);
    EXPECT_EQ(none.json, std::vector<std::string>{"{\"ok\":true}"});

    Replies two;
    // twice sends two DATA messages before its status, and collect keeps both in order.
    EXPECT_EQ(call("twice", nullptr, &two), 0);
    EXPECT_EQ(two.json, (std::vector<std::string>{"{\"part\":1}", "{\"part\":2}"}));
}

TEST_F(ClientBroker, ErrorStatuses)
{
    struct Case {
        const char *method;
        const char *json;
        uint32_t id;
        int status;
    } cases[] = {
        {"nosuch", nullptr, 0, UBUS_STATUS_METHOD_NOT_FOUND},
        {"fail", "{\"code\":6}", 0, UBUS_STATUS_PERMISSION_DENIED},
        {"fail", "{\"code\":2}", 0, UBUS_STATUS_INVALID_ARGUMENT},
        {"echo", nullptr, 0x7fffffff, UBUS_STATUS_NOT_FOUND},
        {"echo", nullptr, UBUS_SYSTEM_OBJECT_EVENT, UBUS_STATUS_NOT_SUPPORTED},
    };
    // No object holds the id 0x7fffffff, so that case gets UBUS_STATUS_NOT_FOUND. The event system
    // object refuses invocation with UBUS_STATUS_NOT_SUPPORTED. No failing case gets a DATA
    // message.
    for (const Case &c : cases) {
        Replies r;
        EXPECT_EQ(call(c.method, c.json, &r, c.id), c.status) << c.method;
        EXPECT_TRUE(r.json.empty()) << c.method;
    }
}

TEST_F(ClientBroker, SynchronousInvokeTimesOut)
{
    // Nobody serves owner: the call cannot finish.
    int64_t t0 = time(nullptr);
    // Only the 300 ms timeout can end this call. time() counts whole seconds, so the bound is 2
    // rather than 1.
    EXPECT_EQ(ubus_invoke(caller.get(), test_object.id, "noarg", nullptr, nullptr, nullptr, 300),
              UBUS_STATUS_TIMEOUT);
    EXPECT_LE(time(nullptr) - t0, 2);
}

TEST_F(ClientBroker, DeferredReply)
{
    struct ubus_request req;
    // defer parks the request in test_deferred and returns without replying.
    ASSERT_EQ(ubus_invoke_async(caller.get(), test_object.id, "defer", nullptr, &req), 0);
    Replies r;
    req.data_cb = collect;
    req.priv = &r;
    // The asynchronous completion lets the test keep pumping owner instead of blocking on caller.
    ubus_complete_request_async(caller.get(), &req);
    while (pump(owner.get(), 100)) {
    }
    ASSERT_EQ(test_deferred_count, 1);

    // Nothing has come back yet.
    EXPECT_FALSE(pump(caller.get(), 100));
    EXPECT_FALSE(req.status_msg);

    struct blob_buf b {
    };
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "late", "yes");
    // The late reply goes out through the saved request after the handler has returned. The final
    // status is chosen only at completion, and the caller receives both.
    EXPECT_EQ(ubus_send_reply(owner.get(), &test_deferred, b.head), 0);
    blob_buf_free(&b);
    ubus_complete_deferred_request(owner.get(), &test_deferred, UBUS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(ubus_complete_request(caller.get(), &req, 2000), UBUS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(r.json, std::vector<std::string>{"{\"late\":\"yes\"}"});
}

TEST_F(ClientBroker, OwnerLeavingMidCallEndsTheCall)
{
    struct ubus_request req;
    ASSERT_EQ(ubus_invoke_async(caller.get(), test_object.id, "defer", nullptr, &req), 0);
    while (pump(owner.get(), 100)) {
    }
    ASSERT_EQ(test_deferred_count, 1);
    // Freeing owner drops its connection while the call is deferred. The broker must end the call
    // with UBUS_STATUS_NO_DATA well before the 5000 ms timeout, and the path must disappear.
    owner.reset();
    int64_t t0 = time(nullptr);
    EXPECT_EQ(ubus_complete_request(caller.get(), &req, 5000), UBUS_STATUS_NO_DATA);
    EXPECT_LE(time(nullptr) - t0, 2);
    uint32_t id;
    EXPECT_EQ(ubus_lookup_id(caller.get(), "test.obj", &id), UBUS_STATUS_NOT_FOUND);
}

TEST_F(ClientBroker, RemovedObjectEndsItsCalls)
{
    struct ubus_request req;
    ASSERT_EQ(ubus_invoke_async(caller.get(), test_object.id, "defer", nullptr, &req), 0);
    while (pump(owner.get(), 100)) {
    }
    // Removing the object while a deferred call is open ends that call the same way, even though
    // the owner stays connected.
    ASSERT_EQ(ubus_remove_object(owner.get(), &test_object), 0);
    EXPECT_EQ(ubus_complete_request(caller.get(), &req, 5000), UBUS_STATUS_NO_DATA);
}

TEST_F(ClientBroker, FileDescriptorTravelsWithTheCall)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    struct ubus_request req;
    // p[1] travels with the call; fdecho writes "pong" to it and closes its copy, so exactly 4
    // bytes are read from p[0].
    ASSERT_EQ(ubus_invoke_async_fd(caller.get(), test_object.id, "fdecho", nullptr, &req, p[1]), 0);
    while (pump(owner.get(), 100)) {
    }
    EXPECT_EQ(ubus_complete_request(caller.get(), &req, 2000), 0);
    // buf starts zeroed and has room beyond the 4 bytes, so it reads as a terminated string.
    char buf[8] = {};
    EXPECT_EQ(read(p[0], buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "pong");
    close(p[0]);
}

TEST_F(ClientBroker, BrokerRestartAndReconnect)
{
    // The callback is a captureless lambda so it converts to a C function pointer, which is why
    // the counter is static rather than captured.
    static int lost;
    lost = 0;
    owner->connection_lost = [](struct ubus_context *) { lost++; };
    uint32_t old_id = test_object.id;
    broker.stop();

    // The owner notices on its next read; a caller's wait ends at once.
    EXPECT_TRUE(pump(owner.get(), 2000));
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(ubus_invoke(caller.get(), old_id, "noarg", nullptr, nullptr, nullptr, 0),
              UBUS_STATUS_CONNECTION_FAILED);
    // Reconnecting while the broker is down fails rather than waiting.
    EXPECT_EQ(ubus_reconnect(owner.get(), sock.c_str()), UBUS_STATUS_CONNECTION_FAILED);

    broker.start();
    // Reconnecting registers test_object again, and the restarted broker gives it a fresh nonzero
    // id.
    ASSERT_EQ(ubus_reconnect(owner.get(), sock.c_str()), 0);
    EXPECT_NE(test_object.id, 0u);
    ASSERT_EQ(ubus_reconnect(caller.get(), sock.c_str()), 0);

    // The object is listed again with its full signature, and callable.
    Listed l;
    EXPECT_EQ(ubus_lookup(caller.get(), "test.obj", list_cb, &l), 0);
    ASSERT_EQ(l.ids.size(), 1u);
    // The listed id must match the one the reconnected owner holds now.
    EXPECT_EQ(l.ids[0], test_object.id);
    EXPECT_NE(l.signatures[0], "{}");
    Replies r;
    // call() still goes through owner and caller, so a full round trip works through the new
    // broker.
    EXPECT_EQ(call("noarg", nullptr, &r), 0);
    EXPECT_EQ(r.json, std::vector<std::string>{"{\"ok\":true}"});
}

// A NULL path is the compiled-in socket only: the library reads no
// environment, so a program that wants another broker must name its socket.
TEST_F(ClientBroker, NullPathIgnoresTheEnvironment)
{
    // The variable is set only around ubus_connect and removed at once, so no later code sees it.
    setenv("UBUS_SOCKET", sock.c_str(), 1);
    struct ubus_context *ctx = ubus_connect(nullptr);
    unsetenv("UBUS_SOCKET");
    // ctx is null when nothing listens at the compiled-in socket; when it is not null, it must
    // reach that broker rather than this test's broker.
    if (ctx) {
        // A broker runs at the system socket: it is not this test's.
        uint32_t id;
        EXPECT_EQ(ubus_lookup_id(ctx, "test.obj", &id), UBUS_STATUS_NOT_FOUND);
        ubus_free(ctx);
    }
    uint32_t id;
    // caller, connected by explicit path, still reaches this test's broker.
    EXPECT_EQ(ubus_lookup_id(caller.get(), "test.obj", &id), 0);

    TempDir dir;
    // A path with no listener yields a null context.
    EXPECT_EQ(ubus_connect((dir.path() + "/absent.sock").c_str()), nullptr);
}

TEST(ClientStrings, StatusTexts)
{
    struct Case {
        int code;
        const char *text;
    } cases[] = {{UBUS_STATUS_OK, "Success"},
                 {UBUS_STATUS_NO_DATA, "No response"},
                 {UBUS_STATUS_TIMEOUT, "Request timed out"},
                 {UBUS_STATUS_SYSTEM_ERROR, "System error"},
                 {__UBUS_STATUS_LAST, "Unknown error: 14"},
                 {-3, "Unknown error: -3"}};
    // Known codes map to fixed texts. __UBUS_STATUS_LAST and negative codes fall through to
    // "Unknown error: " followed by the number.
    for (const Case &c : cases)
        EXPECT_STREQ(ubus_strerror(c.code), c.text);
}

} // namespace
