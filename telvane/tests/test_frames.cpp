// BufferFrame, T104Frame and the Frame dispatchers.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <telvane/buffer_frame.h>
#include <telvane/cs104_frame.h>

namespace
{

// Owns one T104Frame for the length of a test. f() gives the generic Frame handle used by the
// Frame_* dispatchers, and octets() gives the raw buffer for checking single octets.
struct T104 {
    T104Frame frame = T104Frame_create();
    // The frame is destroyed through its Frame-cast handle, so every test that declares a T104
    // frees it on scope exit, even after a failed ASSERT.
    ~T104() { T104Frame_destroy(reinterpret_cast<Frame>(frame)); }
    Frame f() const { return reinterpret_cast<Frame>(frame); }
    const uint8_t *octets() const { return Frame_getBuffer(f()); }
};

} // namespace

TEST(T104Frame, NewFrameHoldsAnEmptyApci)
{
    T104 t;
    ASSERT_NE(t.frame, nullptr);
    // A new frame counts its six APCI octets as the message. Against the 255-octet limit that
    // leaves 255 - 6 = 249 for the ASDU. The loop reads up to index 255, so the buffer has 256
    // octets, all zero except the start octet 0x68.
    EXPECT_EQ(Frame_getMsgSize(t.f()), 6);
    EXPECT_EQ(Frame_getSpaceLeft(t.f()), 249);
    EXPECT_EQ(t.octets()[0], 0x68);
    for (int i = 1; i < 256; i++)
        ASSERT_EQ(t.octets()[i], 0) << i;
}

TEST(T104Frame, PrepareToSendWritesLengthAndSequenceOctets)
{
    struct Case {
        int appended, send, receive;
        uint8_t expected[5]; // octets 1 to 5
    };
    // Octet 1 is 4 + appended, and each sequence number is shifted left by one and stored low
    // octet first. Send 200 becomes 400 = 0x0190, giving 0x90 0x01, and receive 32767 becomes
    // 65534 = 0xFFFE, giving 0xFE 0xFF. Send 32768 and receive 32769 wrap to 0 and 1, giving 00 00
    // 02 00.
    const Case cases[] = {
        {0, 0, 0, {4, 0, 0, 0, 0}},
        {0, 200, 32767, {4, 0x90, 0x01, 0xFE, 0xFF}},
        {10, 1, 2, {14, 0x02, 0x00, 0x04, 0x00}},
        {249, 127, 128, {253, 0xFE, 0x00, 0x00, 0x01}},
        {0, 32768, 32769, {4, 0x00, 0x00, 0x02, 0x00}}, // taken modulo 32768
    };
    for (const auto &c : cases) {
        T104 t;
        std::vector<uint8_t> asdu(static_cast<size_t>(c.appended), 0xAB);
        Frame_appendBytes(t.f(), asdu.data(), c.appended);
        T104Frame_prepareToSend(t.frame, c.send, c.receive);
        EXPECT_EQ(Frame_getMsgSize(t.f()), 6 + c.appended);
        EXPECT_EQ(t.octets()[0], 0x68);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(t.octets()[1 + i], c.expected[i])
                << "send " << c.send << " receive " << c.receive << " octet " << 1 + i;
    }
}

TEST(T104Frame, ResetKeepsTheLastApciAndReuses)
{
    T104 t;
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Frame_appendBytes(t.f(), ten, 10);
    T104Frame_prepareToSend(t.frame, 3, 4);
    EXPECT_EQ(Frame_getMsgSize(t.f()), 16);
    EXPECT_EQ(t.octets()[1], 14);

    // Reset sets the size back to the six APCI octets but leaves the last APCI in place: length
    // 14, send 3 << 1 = 6 and receive 4 << 1 = 8.
    Frame_resetFrame(t.f());
    EXPECT_EQ(Frame_getMsgSize(t.f()), 6);
    EXPECT_EQ(Frame_getSpaceLeft(t.f()), 249);
    const uint8_t apci[6] = {0x68, 14, 6, 0, 8, 0};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(t.octets()[i], apci[i]) << i;

    Frame_setNextByte(t.f(), 0x77);
    Frame_appendBytes(t.f(), ten, 0); // a count of 0 changes nothing
    EXPECT_EQ(Frame_getMsgSize(t.f()), 7);
    EXPECT_EQ(t.octets()[6], 0x77);
    // Octet 7 still holds ten[1] from before the reset, because resetting only moves the size.
    EXPECT_EQ(t.octets()[7], 2); // old content behind the message stays
}

TEST(BufferFrame, WritesBehindTheInitialSize)
{
    uint8_t buffer[8] = {9, 9, 9, 0, 0, 0, 0, 0};
    sBufferFrame bf;
    // The first three octets of the caller's buffer count as the message, and writes go into that
    // same array from index 3.
    Frame f = BufferFrame_initialize(&bf, buffer, 3);
    EXPECT_EQ(f, reinterpret_cast<Frame>(&bf));
    EXPECT_EQ(Frame_getMsgSize(f), 3);
    EXPECT_EQ(Frame_getSpaceLeft(f), 0);
    EXPECT_EQ(Frame_getBuffer(f), buffer);
    EXPECT_FALSE(BufferFrame_isUsed(&bf));

    Frame_setNextByte(f, 0x42);
    EXPECT_EQ(buffer[3], 0x42);
    const uint8_t two[2] = {0x10, 0x11};
    Frame_appendBytes(f, two, 2);
    EXPECT_EQ(Frame_getMsgSize(f), 6);
    EXPECT_EQ(buffer[4], 0x10);
    EXPECT_EQ(buffer[5], 0x11);
    // The space left starts at 0 and goes to -3 after three more octets, so writes to a
    // BufferFrame are not held back by this count; the caller's array must be large enough.
    EXPECT_EQ(Frame_getSpaceLeft(f), -3);

    // Reset goes back to the initial size of 3, not to 0, and leaves the written octets in the
    // array.
    Frame_resetFrame(f);
    EXPECT_EQ(Frame_getMsgSize(f), 3);
    EXPECT_EQ(buffer[3], 0x42);
}

TEST(BufferFrame, DestroyOnlyClearsTheInUseMark)
{
    uint8_t buffer[4] = {};
    sBufferFrame bf;
    Frame f = BufferFrame_initialize(&bf, buffer, 0);
    Frame_setNextByte(f, 5);
    BufferFrame_markAsUsed(&bf);
    EXPECT_TRUE(BufferFrame_isUsed(&bf));
    // Frame_destroy on a BufferFrame frees nothing: the size of 1 and the octet in the caller's
    // buffer are still there afterwards.
    Frame_destroy(f);
    EXPECT_FALSE(BufferFrame_isUsed(&bf));
    EXPECT_EQ(Frame_getMsgSize(f), 1);
    EXPECT_EQ(buffer[0], 5);
}

TEST(Frame, AppendBytesDispatchesToEitherKind)
{
    const uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    uint8_t buffer[16] = {};
    sBufferFrame bf;
    Frame b = BufferFrame_initialize(&bf, buffer, 2);
    T104 t;

    // The same call appends at each frame's current size: after the two initial octets of the
    // buffer, and after the six APCI octets of the T104Frame.
    Frame_appendBytes(b, data, 4);
    Frame_appendBytes(t.f(), data, 4);
    EXPECT_EQ(Frame_getMsgSize(b), 6);
    EXPECT_EQ(Frame_getMsgSize(t.f()), 10);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(buffer[2 + i], data[i]);
        EXPECT_EQ(t.octets()[6 + i], data[i]);
    }
}

// Appending copies octet by octet from the front: a source that overlaps the
// target (part of the frame's own message) repeats instead of being garbled.
TEST(Frame, AppendCopiesInAscendingOrder)
{
    uint8_t buffer[16] = {'a', 'b', 'c'};
    sBufferFrame bf;
    Frame b = BufferFrame_initialize(&bf, buffer, 3);
    // The source starts inside the message and runs past its end, so it reads 'b' and 'c' and then
    // the two octets just written. A forward copy gives "abcbcbc", whereas a memmove-style copy
    // would give "abcbc" followed by old content.
    Frame_appendBytes(b, buffer + 1, 4);
    EXPECT_EQ(std::string(buffer, buffer + 7), "abcbcbc");

    T104 t;
    const uint8_t abc[3] = {'a', 'b', 'c'};
    Frame_appendBytes(t.f(), abc, 3);
    // The three ASDU octets sit at indexes 6 to 8, so a source at 7 overlaps the append point at 9
    // in the same way.
    Frame_appendBytes(t.f(), Frame_getBuffer(t.f()) + 7, 4);
    EXPECT_EQ(Frame_getMsgSize(t.f()), 13);
    EXPECT_EQ(std::string(t.octets() + 6, t.octets() + 13), "abcbcbc");
}

// A count of 0 or below appends nothing: neither the size nor any octet of
// either kind changes (a negative count never shrinks a frame).
TEST(Frame, AppendOfNoOrNegativeCountChangesNothing)
{
    const uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // INT_MIN is included so that the most negative count is also shown to leave the size alone.
    for (int count : {0, -1, -6, INT_MIN}) {
        uint8_t buffer[16] = {1, 2, 3, 4, 5, 6, 7, 8};
        sBufferFrame bf;
        Frame b = BufferFrame_initialize(&bf, buffer, 8);
        T104 t;
        Frame_appendBytes(t.f(), data, 2);
        // A snapshot of all 256 octets, so that any stray write anywhere in the array shows, not
        // only one at the append point.
        const std::vector<uint8_t> before(t.octets(), t.octets() + 256);

        Frame_appendBytes(b, data, count);
        Frame_appendBytes(t.f(), data, count);
        EXPECT_EQ(Frame_getMsgSize(b), 8) << count;
        EXPECT_EQ(Frame_getMsgSize(t.f()), 8) << count;
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16),
                  (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}))
            << count;
        EXPECT_EQ(std::vector<uint8_t>(t.octets(), t.octets() + 256), before) << count;
    }
}

// A T104Frame takes at most 255 octets (249 of ASDU behind the APCI): a
// write that would pass that leaves the frame, and the octets around its
// array, unchanged.
TEST(T104Frame, WritesPastTheApduLimitAreRefused)
{
    struct Case {
        int first;        // octets appended first
        int second;       // then appended (or, below 0, set one by one)
        int expectedSize; // message size afterwards
    };
    // A refused append changes nothing at all: {250, 0} stays at 6, and {100, 150} would need 256,
    // so it stays at 106. Single-octet writes instead fill up to the limit: {100, -200} stops at
    // 106 + 149 = 255.
    const Case cases[] = {
        {249, 0, 255}, {249, 1, 255}, {249, -1, 255}, {248, 1, 255},   {248, -2, 255},
        {250, 0, 6},   {255, 0, 6},   {0, 250, 6},    {100, 150, 106}, {100, -200, 255},
    };
    const std::vector<uint8_t> data(300, 0x5A);
    for (const auto &c : cases) {
        T104 t;
        Frame_appendBytes(t.f(), data.data(), c.first);
        if (c.second >= 0)
            Frame_appendBytes(t.f(), data.data(), c.second);
        else
            for (int i = 0; i < -c.second; i++)
                Frame_setNextByte(t.f(), 0x5A);
        EXPECT_EQ(Frame_getMsgSize(t.f()), c.expectedSize) << c.first << " + " << c.second;
        EXPECT_EQ(Frame_getSpaceLeft(t.f()), 255 - c.expectedSize);
        // Index 255 is the octet just past the largest message, so it shows whether a refused
        // write touched it.
        EXPECT_EQ(t.octets()[255], 0) << "the spare octet stays untouched";
    }
}
