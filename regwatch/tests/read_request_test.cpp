// The bytes of a read request and the check of its answer, over TCP (header
// of 7 bytes ending with the unit, no checksum) and RTU (unit, 2-byte CRC).
#include "read_request.h"

#include <gtest/gtest.h>

#include <modbus/modbus.h>

#include <string>
#include <vector>

namespace
{

using namespace regwatch;

TEST(ReadRequest, FunctionAddressAndCountBigEndian)
{
    // bytes is the expected request: the unit, then the function code (1 coil, 2 discrete input, 3
    // holding, 4 input), then the start and the count, each high byte first. For example, 0x1234
    // gives 0x12 0x34 and 2000 gives 0x07 0xd0.
    struct Case {
        ReadBlock block;
        int unit;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {{RegisterKind::coil, 4, 1}, 1, {1, 0x01, 0, 4, 0, 1}},
        {{RegisterKind::discrete_input, 0x1234, 2000}, 247, {247, 0x02, 0x12, 0x34, 0x07, 0xd0}},
        {{RegisterKind::holding, 65535, 125}, 0, {0, 0x03, 0xff, 0xff, 0, 125}},
        {{RegisterKind::input, 300, 2}, 255, {255, 0x04, 0x01, 0x2c, 0, 2}},
    };
    for (const Case &c : cases) {
        uint8_t request[kReadRequestSize];
        build_read_request(c.block, c.unit, request);
        EXPECT_EQ(std::vector<uint8_t>(request, request + kReadRequestSize), c.bytes)
            << "function " << int(read_function(c.block.kind));
    }
}

// The defaults describe a well-addressed success: unit_answering matches the unit 5 passed to the
// parser, and error 0 means words holds the expected values.
struct ReplyCase {
    const char *what;
    ReadBlock block;
    std::vector<uint8_t> pdu; // function code onwards
    int unit_answering = 5;   // the request went to unit 5
    int error = 0;
    std::vector<uint16_t> words = {}; // when there is no error
};

// The answer around `pdu`: the TCP header (transaction, protocol, length,
// unit) or the RTU unit before it and a CRC placeholder after it (libmodbus
// has checked the CRC by then).
std::vector<uint8_t> frame(const ReplyCase &c, bool rtu)
{
    std::vector<uint8_t> adu;
    if (rtu) {
        adu.push_back(static_cast<uint8_t>(c.unit_answering));
    } else {
        // The length counts the unit byte plus the PDU, so a 6-byte PDU gives 7. One byte is
        // enough for the short PDUs here, so the high length byte stays 0.
        const auto length = static_cast<uint8_t>(c.pdu.size() + 1);
        adu = {0x00, 0x07, 0x00, 0x00, 0x00, length, static_cast<uint8_t>(c.unit_answering)};
    }
    adu.insert(adu.end(), c.pdu.begin(), c.pdu.end());
    if (rtu)
        adu.insert(adu.end(), {0xaa, 0x55});
    return adu;
}

TEST(ReadReply, ValuesExceptionsAndAnswersThatDoNotFit)
{
    const ReadBlock holding2{RegisterKind::holding, 10, 2};
    const ReadBlock coils10{RegisterKind::coil, 0, 10};
    // An exception reply sets bit 7 of the function code (0x83 for function 3) and carries its
    // code in the next byte. Codes 0x02 and 0x0b map to their libmodbus errors, and 0x09 and 0x00
    // map to EMBBADEXC. Coil bits are read from bit 0 up: 0b10100101 gives the first eight and
    // 0b10 gives coils 9 and 10. The byte count must match the block exactly: one byte cannot hold
    // ten coils, and a byte too many or too few is bad data.
    const ReplyCase cases[] = {
        {.what = "two registers",
         .block = holding2,
         .pdu = {0x03, 4, 0x12, 0x34, 0xff, 0xfe},
         .words = {0x1234, 0xfffe}},
        {.what = "input register",
         .block = {RegisterKind::input, 0, 1},
         .pdu = {0x04, 2, 0, 85},
         .words = {85}},
        {.what = "ten coils, low bit first",
         .block = coils10,
         .pdu = {0x01, 2, 0b10100101, 0b10},
         .words = {1, 0, 1, 0, 0, 1, 0, 1, 0, 1}},
        {.what = "discrete inputs",
         .block = {RegisterKind::discrete_input, 3, 1},
         .pdu = {0x02, 1, 1},
         .words = {1}},
        {.what = "illegal address", .block = holding2, .pdu = {0x83, 0x02}, .error = EMBXILADD},
        {.what = "gateway target", .block = holding2, .pdu = {0x83, 0x0b}, .error = EMBXGTAR},
        {.what = "undefined exception code",
         .block = holding2,
         .pdu = {0x83, 0x09},
         .error = EMBBADEXC},
        {.what = "exception code 0", .block = holding2, .pdu = {0x83, 0x00}, .error = EMBBADEXC},
        {.what = "another unit",
         .block = holding2,
         .pdu = {0x03, 4, 0, 1, 0, 2},
         .unit_answering = 6,
         .error = EMBBADSLAVE},
        {.what = "another function",
         .block = holding2,
         .pdu = {0x04, 4, 0, 1, 0, 2},
         .error = EMBBADDATA},
        {.what = "exception of another function",
         .block = holding2,
         .pdu = {0x84, 0x02},
         .error = EMBBADDATA},
        {.what = "one register short",
         .block = holding2,
         .pdu = {0x03, 2, 0, 1},
         .error = EMBBADDATA},
        {.what = "count says more than came",
         .block = holding2,
         .pdu = {0x03, 4, 0, 1},
         .error = EMBBADDATA},
        {.what = "a byte too many",
         .block = holding2,
         .pdu = {0x03, 4, 0, 1, 0, 2, 9},
         .error = EMBBADDATA},
        {.what = "bit bytes for 9 coils",
         .block = coils10,
         .pdu = {0x01, 1, 0xff},
         .error = EMBBADDATA},
        {.what = "function code alone", .block = holding2, .pdu = {0x03}, .error = EMBBADDATA},
    };
    // Each case runs under both framings, so the parser's checks must not depend on where the PDU
    // starts.
    for (const bool rtu : {false, true}) {
        for (const ReplyCase &c : cases) {
            const std::vector<uint8_t> adu = frame(c, rtu);
            std::vector<uint16_t> words;
            // The two numbers after the frame are the header length (7 for TCP, 1 for RTU) and the
            // trailing checksum length (0 for TCP, 2 for RTU) that surround the PDU.
            const int error = parse_read_reply(c.block, 5, adu, rtu ? 1 : 7, rtu ? 2 : 0, words);
            EXPECT_EQ(error, c.error) << c.what << (rtu ? " (rtu)" : " (tcp)");
            if (c.error == 0) {
                EXPECT_EQ(words, c.words) << c.what;
            }
        }
    }
}

TEST(ReadReply, ShorterThanItsHeaderIsBadData)
{
    const ReadBlock block{RegisterKind::holding, 0, 1};
    std::vector<uint16_t> words;
    // These frames end before any function code: a TCP header alone, an RTU unit and checksum
    // alone, and an empty frame.
    const std::vector<uint8_t> tcp{0, 1, 0, 0, 0, 1, 5};
    EXPECT_EQ(parse_read_reply(block, 5, tcp, 7, 0, words), EMBBADDATA);
    const std::vector<uint8_t> rtu{5, 0xaa, 0x55};
    EXPECT_EQ(parse_read_reply(block, 5, rtu, 1, 2, words), EMBBADDATA);
    EXPECT_EQ(parse_read_reply(block, 5, {}, 1, 2, words), EMBBADDATA);
}

} // namespace
