// IMasterConnection: every calling function hands the very record to its
// slot, passes the arguments through and returns the slot's result.
#include <cstring>

#include <gtest/gtest.h>

#include <telvane/cs101_master_connection.h>

namespace
{

// A kind of connection: the interface first, its own state behind it.
struct FakeConnection {
    // iface must stay the first member: a pointer to it is then also a pointer to the whole
    // FakeConnection, which is what the reinterpret_cast in from relies on.
    sIMasterConnection iface;
    // The last self any slot received, checked once after all seven calls to show each wrapper
    // passed the record itself.
    IMasterConnection seenSelf = nullptr;
    CS101_ASDU seenAsdu = nullptr;
    bool seenNegative = false;
    // Raised once per slot call through from, so it counts the slots the wrappers actually
    // reached.
    int calls = 0;
    // Every bool slot returns this, so the loop over false and true catches a wrapper that returns
    // a constant.
    bool answer = false;
    ApplicationLayerParameters parameters = nullptr;
};

// Every slot goes through here: it turns the interface pointer back into the fake, records it and
// counts the call.
FakeConnection *from(IMasterConnection self)
{
    auto *c = reinterpret_cast<FakeConnection *>(self);
    c->seenSelf = self;
    c->calls++;
    return c;
}

void fill(FakeConnection &c)
{
    // The lambdas capture nothing, so they convert to the plain function pointers the interface
    // slots hold.
    c.iface.isReady = [](IMasterConnection self) { return from(self)->answer; };
    c.iface.sendASDU = [](IMasterConnection self, CS101_ASDU asdu) {
        auto *c = from(self);
        c->seenAsdu = asdu;
        return c->answer;
    };
    c.iface.sendACT_CON = [](IMasterConnection self, CS101_ASDU asdu, bool negative) {
        auto *c = from(self);
        c->seenAsdu = asdu;
        c->seenNegative = negative;
        return c->answer;
    };
    c.iface.sendACT_TERM = [](IMasterConnection self, CS101_ASDU asdu) {
        auto *c = from(self);
        c->seenAsdu = asdu;
        return c->answer;
    };
    // close has nothing to return, but still calls from so the call is counted.
    c.iface.close = [](IMasterConnection self) { from(self); };
    c.iface.getPeerAddress = [](IMasterConnection self, char *buf, int size) {
        from(self);
        // The literal is 13 characters; with a 32-octet buffer strncpy also copies its terminator,
        // and 13 is returned as its length.
        std::strncpy(buf, "10.0.0.7:2404", static_cast<size_t>(size));
        return 13;
    };
    c.iface.getApplicationLayerParameters = [](IMasterConnection self) {
        return from(self)->parameters;
    };
}

} // namespace

TEST(MasterConnection, CallsPassSelfArgumentsAndResultsThrough)
{
    auto *asdu = reinterpret_cast<CS101_ASDU>(0x1234);
    auto *params = reinterpret_cast<ApplicationLayerParameters>(0x5678);
    // Both answers are tried so a result can only match if the wrapper hands the slot's value on.
    for (bool answer : {false, true}) {
        FakeConnection c;
        fill(c);
        c.answer = answer;
        c.parameters = params;
        IMasterConnection self = &c.iface;

        EXPECT_EQ(IMasterConnection_isReady(self), answer);
        EXPECT_EQ(IMasterConnection_sendASDU(self, asdu), answer);
        EXPECT_EQ(c.seenAsdu, asdu);
        // Clearing seenAsdu before the next call makes the following check prove that the next
        // slot wrote it.
        c.seenAsdu = nullptr;
        EXPECT_EQ(IMasterConnection_sendACT_CON(self, asdu, true), answer);
        EXPECT_EQ(c.seenAsdu, asdu);
        EXPECT_TRUE(c.seenNegative);
        c.seenAsdu = nullptr;
        EXPECT_EQ(IMasterConnection_sendACT_TERM(self, asdu), answer);
        EXPECT_EQ(c.seenAsdu, asdu);
        IMasterConnection_close(self);
        char buf[32] = {};
        EXPECT_EQ(IMasterConnection_getPeerAddress(self, buf, sizeof buf), 13);
        EXPECT_STREQ(buf, "10.0.0.7:2404");
        EXPECT_EQ(IMasterConnection_getApplicationLayerParameters(self), params);
        EXPECT_EQ(c.seenSelf, self);
        // Seven wrappers were called, each reaching its slot once through from.
        EXPECT_EQ(c.calls, 7);
    }
}

TEST(MasterConnection, NullOptionalSlotsAreHarmless)
{
    FakeConnection c;
    fill(c);
    // With these slots null, close must do nothing and getPeerAddress must return 0 without
    // touching the buffer.
    c.iface.close = nullptr;
    c.iface.getPeerAddress = nullptr;
    IMasterConnection_close(&c.iface);
    // Prefilled so the check below shows that no octet was written.
    char buf[8] = {'u', 'n', 't', 'o', 'u', 'c', 'h', 0};
    EXPECT_EQ(IMasterConnection_getPeerAddress(&c.iface, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "untouch");
    // Only the two null slots were called, so no slot ran at all.
    EXPECT_EQ(c.calls, 0);
}
