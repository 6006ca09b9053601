// APCI parsing and writing, and cutting APDUs out of a byte stream.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <telvane/cs104_apci.h>

#include "octets.h"

namespace
{

using telvane_test::octets;

} // namespace

// Each row gives wire octets and whether CS104_APCI_parse accepts them. Only accepted rows check
// the decoded fields, so the format and numbers in rejected rows are placeholders.
TEST(Apci, ParseTellsTheFormatsApartAndRejectsWhatIsNotApci)
{
    struct Case {
        const char *name;
        const char *hex;
        bool valid;
        CS104_Format format;
        int send, receive, function, asduSize;
    };
    // N(S) and N(R) are stored shifted left one bit: 90 01 is 0x0190, and 0x0190 >> 1 = 200; fe ff
    // gives 0xfffe >> 1 = 32767. A U-frame ends its first control octet in binary 11 and sets one
    // function bit above that, so 0x07 is 0x04 | 0x03, while 0x0f sets two function bits and 0x03
    // sets none. The length octet counts what follows it: four control octets plus the ASDU.
    const Case cases[] = {
        {"S-frame", "68 04 01 00 02 00", true, CS104_FORMAT_S, 0, 1, 0, 0},
        {"S-frame N(R) 32767", "68 04 01 00 fe ff", true, CS104_FORMAT_S, 0, 32767, 0, 0},
        {"STARTDT act", "68 04 07 00 00 00", true, CS104_FORMAT_U, 0, 0, 0x04, 0},
        {"STARTDT con", "68 04 0b 00 00 00", true, CS104_FORMAT_U, 0, 0, 0x08, 0},
        {"STOPDT act", "68 04 13 00 00 00", true, CS104_FORMAT_U, 0, 0, 0x10, 0},
        {"STOPDT con", "68 04 23 00 00 00", true, CS104_FORMAT_U, 0, 0, 0x20, 0},
        {"TESTFR act", "68 04 43 00 00 00", true, CS104_FORMAT_U, 0, 0, 0x40, 0},
        {"TESTFR con", "68 04 83 00 00 00", true, CS104_FORMAT_U, 0, 0, 0x80, 0},
        {"I-frame", "68 05 90 01 fe ff aa", true, CS104_FORMAT_I, 200, 32767, 0, 1},
        {"I-frame 128/1", "68 06 00 01 02 00 aa bb", true, CS104_FORMAT_I, 128, 1, 0, 2},
        {"wrong start octet", "69 04 01 00 00 00", false, CS104_FORMAT_S, 0, 0, 0, 0},
        {"length octet too large", "68 05 01 00 00 00", false, CS104_FORMAT_S, 0, 0, 0, 0},
        {"length octet too small", "68 03 01 00 00 00", false, CS104_FORMAT_S, 0, 0, 0, 0},
        {"cut short", "68 04 01 00 00", false, CS104_FORMAT_S, 0, 0, 0, 0},
        {"I-frame without ASDU", "68 04 00 00 00 00", false, CS104_FORMAT_S, 0, 0, 0, 0},
        {"S-frame with ASDU", "68 05 01 00 00 00 aa", false, CS104_FORMAT_S, 0, 0, 0, 0},
        {"U-frame with ASDU", "68 05 43 00 00 00 aa", false, CS104_FORMAT_S, 0, 0, 0, 0},
        {"U-frame with two functions", "68 04 0f 00 00 00", false, CS104_FORMAT_S, 0, 0, 0, 0},
        {"U-frame with no function", "68 04 03 00 00 00", false, CS104_FORMAT_S, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> apdu = octets(c.hex);
        CS104_APCI apci;
        // ASSERT ends the test at the first row whose acceptance is wrong. The field checks use
        // EXPECT and go on.
        ASSERT_EQ(CS104_APCI_parse(&apci, apdu.data(), static_cast<int>(apdu.size())), c.valid)
            << c.name;
        if (!c.valid)
            continue;
        EXPECT_EQ(apci.format, c.format) << c.name;
        EXPECT_EQ(apci.sendSequence, c.send) << c.name;
        EXPECT_EQ(apci.receiveSequence, c.receive) << c.name;
        EXPECT_EQ(static_cast<int>(apci.function), c.function) << c.name;
        EXPECT_EQ(apci.asduSize, c.asduSize) << c.name;
        if (c.asduSize > 0) {
            // The ASDU is not copied. The pointer lands six octets into the input, just past the
            // APCI.
            EXPECT_EQ(apci.asdu, apdu.data() + 6) << c.name;
        }
    }
}

TEST(Apci, WrittenFramesParseBackWithTheirSequenceNumbers)
{
    // Because of the shift, 127 and 128 straddle the first octet (254 fits, 256 carries into the
    // second). 16383 and 16384 reach the top bit of the second octet, and 32767 is the largest
    // 15-bit number.
    const int numbers[] = {0, 1, 127, 128, 255, 256, 16383, 16384, 32767};
    const uint8_t asdu[3] = {1, 2, 3};
    uint8_t buffer[CS104_MAX_APDU_SIZE];
    // Every send number is paired with every receive number, 81 I-frames in all.
    for (int send : numbers) {
        for (int receive : numbers) {
            const int size = CS104_APCI_writeI(buffer, send, receive, asdu, 3);
            ASSERT_EQ(size, 9);
            CS104_APCI apci;
            ASSERT_TRUE(CS104_APCI_parse(&apci, buffer, size));
            EXPECT_EQ(apci.format, CS104_FORMAT_I);
            EXPECT_EQ(apci.sendSequence, send);
            EXPECT_EQ(apci.receiveSequence, receive);
            EXPECT_EQ(std::vector<uint8_t>(apci.asdu, apci.asdu + 3),
                      std::vector<uint8_t>(asdu, asdu + 3));
        }
        // An S-frame carries only N(R), so the loop value is checked as receiveSequence.
        ASSERT_EQ(CS104_APCI_writeS(buffer, send), 6);
        CS104_APCI apci;
        ASSERT_TRUE(CS104_APCI_parse(&apci, buffer, 6));
        EXPECT_EQ(apci.format, CS104_FORMAT_S);
        EXPECT_EQ(apci.receiveSequence, send);
    }
}

TEST(Apci, WritersGiveTheWireOctets)
{
    uint8_t buffer[CS104_MAX_APDU_SIZE];
    const uint8_t asdu[1] = {0xaa};
    // Seven octets: six of APCI and one of ASDU.
    ASSERT_EQ(CS104_APCI_writeI(buffer, 200, 32767, asdu, 1), 7);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 7), octets("68 05 90 01 fe ff aa"));
    ASSERT_EQ(CS104_APCI_writeS(buffer, 1), 6);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), octets("68 04 01 00 02 00"));
    ASSERT_EQ(CS104_APCI_writeU(buffer, CS104_U_TESTFR_ACT), 6);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), octets("68 04 43 00 00 00"));
    ASSERT_EQ(CS104_APCI_writeU(buffer, CS104_U_STARTDT_ACT), 6);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), octets("68 04 07 00 00 00"));
}

TEST(Apci, WritersRefuseWhatTheyCannotEncode)
{
    uint8_t buffer[CS104_MAX_APDU_SIZE] = {};
    std::vector<uint8_t> asdu(250, 0x11);
    struct Case {
        const char *name;
        int size;
    };
    // The writers run while the table is built, all into one buffer, and each must return 0. 0x0c
    // sets two function bits, 0x05 touches the format bits, and 0 has no function.
    const Case cases[] = {
        {"N(S) 32768", CS104_APCI_writeI(buffer, 32768, 0, asdu.data(), 1)},
        {"N(S) -1", CS104_APCI_writeI(buffer, -1, 0, asdu.data(), 1)},
        {"N(R) 32768", CS104_APCI_writeI(buffer, 0, 32768, asdu.data(), 1)},
        {"empty ASDU", CS104_APCI_writeI(buffer, 0, 0, asdu.data(), 0)},
        {"ASDU of 250", CS104_APCI_writeI(buffer, 0, 0, asdu.data(), 250)},
        {"S N(R) 32768", CS104_APCI_writeS(buffer, 32768)},
        {"U two functions", CS104_APCI_writeU(buffer, static_cast<CS104_UFunction>(0x0c))},
        {"U format bits", CS104_APCI_writeU(buffer, static_cast<CS104_UFunction>(0x05))},
        {"U none", CS104_APCI_writeU(buffer, static_cast<CS104_UFunction>(0))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.size, 0) << c.name;
    // buffer started zeroed, so a start octet still at 0 shows that no refused call wrote
    // anything.
    EXPECT_EQ(buffer[0], 0) << "nothing written";
    // 249 ASDU octets give length octet 253 and a frame of 255 octets; 250 octets were refused
    // above.
    EXPECT_EQ(CS104_APCI_writeI(buffer, 0, 0, asdu.data(), 249), 255) << "the largest ASDU fits";
}

namespace
{

// Feeds `stream` in pieces of `piece` octets and collects the APDUs.
std::vector<std::vector<uint8_t>> cut(const std::vector<uint8_t> &stream, int piece, bool &failed)
{
    CS104_APCIReader reader;
    CS104_APCIReader_initialize(&reader);
    std::vector<std::vector<uint8_t>> apdus;
    failed = false;
    for (std::size_t at = 0; at < stream.size();) {
        // The last piece is shorter when the stream does not divide evenly.
        const int size = std::min<int>(piece, static_cast<int>(stream.size() - at));
        int offset = 0;
        // One piece may need several feeds, because each feed stops at the end of an APDU and
        // returns it. offset advances by consumed each time.
        while (offset < size) {
            int consumed = 0;
            const CS104_ReadResult result = CS104_APCIReader_feed(
                &reader, stream.data() + at + offset, size - offset, &consumed);
            offset += consumed;
            // On an error, the APDUs cut so far are returned with failed set.
            if (result == CS104_READ_ERROR) {
                failed = true;
                return apdus;
            }
            if (result == CS104_READ_APDU) {
                const uint8_t *apdu = CS104_APCIReader_getAPDU(&reader);
                apdus.emplace_back(apdu, apdu + CS104_APCIReader_getAPDUSize(&reader));
            } else {
                // Between APDUs the reader exposes no APDU.
                EXPECT_EQ(CS104_APCIReader_getAPDU(&reader), nullptr);
            }
        }
        at += static_cast<std::size_t>(size);
    }
    return apdus;
}

} // namespace

TEST(ApciReader, CutsTheSameApdusWhateverPiecesTheStreamArrivesIn)
{
    // Length octet 253 makes the largest APDU, 255 octets. A first control octet of 0 makes it an
    // I-frame with 249 ASDU octets.
    std::vector<uint8_t> largest(255, 0x5a);
    largest[0] = 0x68;
    largest[1] = 253;
    largest[2] = 0;
    const std::vector<std::vector<uint8_t>> expected = {
        octets("68 04 0b 00 00 00"),
        octets("68 05 00 00 00 00 aa"),
        largest,
        octets("68 04 01 00 02 00"),
    };
    std::vector<uint8_t> stream;
    for (const auto &apdu : expected)
        stream.insert(stream.end(), apdu.begin(), apdu.end());
    // Piece 1 splits the stream between every two octets, and the largest piece feeds it all at
    // once.
    for (int piece = 1; piece <= static_cast<int>(stream.size()); piece++) {
        bool failed = false;
        EXPECT_EQ(cut(stream, piece, failed), expected) << "pieces of " << piece;
        EXPECT_FALSE(failed);
    }
}

TEST(ApciReader, AStreamThatIsNotApciFailsAndStaysFailed)
{
    struct Case {
        const char *name;
        const char *hex;
        std::size_t apdusBefore;
    };
    // Length 3 is below the four control octets, and 254 would make a 256-octet APDU. The last row
    // cuts one good APDU before the stray 00 fails.
    const Case cases[] = {
        {"wrong start octet", "16 04 01 00 00 00", 0},
        {"length 3", "68 03 01 00 00", 0},
        {"length 254", "68 fe 00 00 00 00", 0},
        {"garbage after a good APDU", "68 04 01 00 00 00 00 68", 1},
    };
    for (const Case &c : cases) {
        // Each stream is fed octet by octet and also as one 64-octet piece, which holds every row
        // whole.
        for (int piece : {1, 64}) {
            bool failed = false;
            EXPECT_EQ(cut(octets(c.hex), piece, failed).size(), c.apdusBefore) << c.name;
            EXPECT_TRUE(failed) << c.name << " in pieces of " << piece;
        }
    }
    CS104_APCIReader reader;
    CS104_APCIReader_initialize(&reader);
    const std::vector<uint8_t> bad = octets("00"), good = octets("68 04 01 00 00 00");
    int consumed = 0;
    // Once failed, the reader refuses even a good APDU and consumes nothing. Only initialize
    // clears that state.
    ASSERT_EQ(CS104_APCIReader_feed(&reader, bad.data(), 1, &consumed), CS104_READ_ERROR);
    EXPECT_EQ(CS104_APCIReader_feed(&reader, good.data(), 6, &consumed), CS104_READ_ERROR);
    EXPECT_EQ(consumed, 0);
    CS104_APCIReader_initialize(&reader);
    EXPECT_EQ(CS104_APCIReader_feed(&reader, good.data(), 6, &consumed), CS104_READ_APDU);
}

TEST(Apci, UFunctionNames)
{
    EXPECT_STREQ(CS104_UFunction_getName(CS104_U_STARTDT_ACT), "STARTDT act");
    EXPECT_STREQ(CS104_UFunction_getName(CS104_U_TESTFR_CON), "TESTFR con");
    // 0x0c sets two function bits and so has no name.
    EXPECT_EQ(CS104_UFunction_getName(static_cast<CS104_UFunction>(0x0c)), nullptr);
}
