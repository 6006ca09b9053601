// The APCI reader and the link state machine on any byte stream. The first
// octet chooses the size of the pieces the stream arrives in; the APDUs cut
// must be the same as when it arrives whole. Each APDU then goes to a
// started link, with the clock advanced by the APDU's last octet, and the
// link must keep its invariants: at most k I-frames outstanding, sequence
// numbers below 32768, a deadline whenever a timer can run. An APDU whose
// last octet is odd is first refused by the ASDU handler (the owner's
// consumer is full): the receive sequence number must stay, and the same
// APDU given again is taken as if it came then.
#include <telvane/cs104_apci.h>
#include <telvane/cs104_link.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "apci_reader: %s\n", what);
    abort();
}

using Apdus = std::vector<std::vector<uint8_t>>;

// The APDUs of `data` fed in pieces of `piece` octets; stops at an error.
Apdus cut(const uint8_t *data, size_t size, size_t piece, bool &failed)
{
    CS104_APCIReader reader;
    CS104_APCIReader_initialize(&reader);
    Apdus apdus;
    failed = false;
    for (size_t at = 0; at < size;) {
        const int chunk = static_cast<int>(size - at < piece ? size - at : piece);
        int consumed = 0;
        const CS104_ReadResult result = CS104_APCIReader_feed(&reader, data + at, chunk, &consumed);
        if (consumed < 0 || consumed > chunk)
            fail("consumed out of range");
        at += static_cast<size_t>(consumed);
        if (result == CS104_READ_ERROR) {
            failed = true;
            break;
        }
        if (result == CS104_READ_APDU) {
            const uint8_t *apdu = CS104_APCIReader_getAPDU(&reader);
            const int apdu_size = CS104_APCIReader_getAPDUSize(&reader);
            if (apdu_size < CS104_APCI_SIZE || apdu_size > CS104_MAX_APDU_SIZE ||
                apdu[0] != CS104_START_OCTET || apdu[1] != apdu_size - 2)
                fail("an APDU that is not one");
            apdus.emplace_back(apdu, apdu + apdu_size);
        } else if (consumed != chunk) {
            fail("more wanted but not every octet taken");
        }
    }
    return apdus;
}

void on_send(void *, const uint8_t *apdu, int size)
{
    CS104_APCI apci;
    if (!CS104_APCI_parse(&apci, apdu, size))
        fail("the link sent an APDU that does not parse");
}

bool on_asdu(CS104_Link link, const uint8_t *, int size)
{
    if (size < 1 || size > CS104_MAX_ASDU_SIZE)
        fail("ASDU size out of range");
    // An owner answering data, as iecwatch answers with commands.
    const uint8_t reply[1] = {0x64};
    CS104_Link_sendASDU(link, reply, 1, 0);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t piece = data[0] % 16 + 1;
    data++;
    size--;
    bool whole_failed = false, pieces_failed = false;
    const Apdus whole = cut(data, size, size ? size : 1, whole_failed);
    const Apdus pieces = cut(data, size, piece, pieces_failed);
    if (whole != pieces || whole_failed != pieces_failed)
        fail("pieces cut differently from the whole stream");

    CS104_LinkParameters parameters;
    CS104_LinkParameters_setDefaults(&parameters);
    parameters.k = 3;
    parameters.w = 2;
    // The ASDU handler's context is the link itself, as an owner's would be.
    struct Holder {
        CS104_Link link;
        bool refuse;
        bool refused;
    } holder{};
    const CS104_LinkHandlers handlers = {on_send,
                                         [](void *h, const uint8_t *a, int s) {
                                             auto *self = static_cast<Holder *>(h);
                                             if (self->refuse) {
                                                 self->refused = true;
                                                 return false;
                                             }
                                             return on_asdu(self->link, a, s);
                                         },
                                         nullptr};
    holder.link = CS104_Link_create(&parameters, &handlers, &holder);
    if (!holder.link)
        fail("no link");
    uint64_t now = 1000;
    CS104_Link_connected(holder.link, now);
    for (const auto &apdu : whole) {
        now += apdu.back() * 100u;
        const int received = CS104_Link_getReceiveSequence(holder.link);
        holder.refuse = (apdu.back() & 1) != 0;
        holder.refused = false;
        CS104_CloseReason closed = CS104_Link_tick(holder.link, now);
        if (closed == CS104_CLOSE_NONE)
            closed =
                CS104_Link_receive(holder.link, apdu.data(), static_cast<int>(apdu.size()), now);
        if (closed == CS104_CLOSE_NONE && holder.refused) {
            if (CS104_Link_getReceiveSequence(holder.link) != received)
                fail("a refused I-frame counted as received");
            holder.refuse = false;
            closed =
                CS104_Link_receive(holder.link, apdu.data(), static_cast<int>(apdu.size()), now);
        }
        if (closed != CS104_CLOSE_NONE) {
            if (CS104_Link_getState(holder.link) != CS104_LINK_CLOSED)
                fail("closed but not in state CLOSED");
            CS104_Link_connected(holder.link, now);
            continue;
        }
        if (CS104_Link_getUnacknowledged(holder.link) > parameters.k)
            fail("more than k outstanding");
        if (CS104_Link_getSendSequence(holder.link) >= 32768 ||
            CS104_Link_getReceiveSequence(holder.link) >= 32768)
            fail("sequence number out of range");
        if (CS104_Link_getNextDeadline(holder.link) == 0)
            fail("a connected link without a timer");
    }
    CS104_Link_destroy(holder.link);
    return 0;
}
