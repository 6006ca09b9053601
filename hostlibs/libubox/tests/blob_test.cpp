// blob: encodings, the builder's growth and nesting, and blob_parse.
#include "ubox_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ubox_test;

// An empty root is just its 4-byte header. The id sits in the top byte and the raw length 4 in the
// low three, stored big-endian. A first init reserves 256 bytes. A second init on the same BlobBuf
// only rewrites the header id, here 2.
TEST(Blob, InitWritesEmptyRootWithId)
{
    BlobBuf b;
    ASSERT_EQ(blob_buf_init(&b, 0), 0);
    EXPECT_EQ(root_bytes(b.b), unhex("00 00 00 04"));
    EXPECT_EQ(b.b.buflen, 256);
    ASSERT_EQ(blob_buf_init(&b, 2), 0);
    EXPECT_EQ(root_bytes(b.b), unhex("02 00 00 04"));
}

// Each child's raw length counts its header and unpadded payload, but the next child starts on a
// 4-byte boundary. u32: 4+4=8. "ab": 4+3=7, plus one zero of padding. u8: 4+1=5, plus three zeros.
// The root's 0x1c = 28 = 4 + 8 + 8 + 8 counts the padded sizes.
TEST(Blob, WorkedExampleRootWithThreeAttributes)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blob_put_u32(&b, 3, 0x11223344);
    blob_put_string(&b, 4, "ab");
    blob_put_u8(&b, 10, 1);
    EXPECT_EQ(root_bytes(b.b),
              unhex("00 00 00 1c  03 00 00 08 11 22 33 44  04 00 00 07 61 62 00 00 "
                    " 0a 00 00 05 01 00 00 00"));
}

TEST(Blob, AccessorsAndIntegerWidths)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blob_attr *a8 = blob_put_u8(&b, 1, 0xfe);
    blob_attr *a16 = blob_put_u16(&b, 2, 0xfffe);
    blob_attr *a32 = blob_put_int32(&b, 3, static_cast<uint32_t>(-5));
    blob_attr *a64 = blob_put_u64(&b, 4, 0x0102030405060708ULL);
    // pointers are only stable while nothing else is added: re-walk the buffer
    blob_attr *tb[5];
    // With no info table, blob_parse stores each child in tb under its id and returns how many it
    // took, here ids 1 to 4.
    ASSERT_EQ(blob_parse(b.head(), tb, nullptr, 5), 4);
    (void)a8, (void)a16, (void)a32, (void)a64;
    EXPECT_EQ(blob_get_u8(tb[1]), 0xfe);
    // The same byte read signed: 0xfe is -2. The 16-bit case reads 0xfffe as -2 the same way.
    EXPECT_EQ(blob_get_int8(tb[1]), -2);
    EXPECT_EQ(blob_get_u16(tb[2]), 0xfffe);
    EXPECT_EQ(blob_get_int16(tb[2]), -2);
    EXPECT_EQ(blob_get_int32(tb[3]), -5);
    EXPECT_EQ(blob_get_u64(tb[4]), 0x0102030405060708ULL);
    EXPECT_EQ(blob_id(tb[4]), 4u);
    // Raw length is header plus payload, 4 + 8 = 12. blob_len is the payload alone.
    EXPECT_EQ(blob_raw_len(tb[4]), 12u);
    EXPECT_EQ(blob_len(tb[4]), 8u);
    EXPECT_FALSE(blob_is_extended(tb[4]));
    // Integers are written big-endian, so the u64's most significant byte comes first.
    EXPECT_EQ(bytes_of(blob_data(tb[4]), 8), unhex("01 02 03 04 05 06 07 08"));
}

// Each blobmsg u32 field named "fieldNN" takes 20 bytes. That is 4 of header, 12 of name header (2
// + 7 + NUL, rounded up to 12) and 4 of value. 100 fields give 2004 bytes, which fit in the
// 2048-byte step.
TEST(Blob, GrowthKeepsContentAndFollows256ByteSteps)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    std::vector<int> sizes;
    for (uint32_t i = 0; i < 100; i++) {
        char name[16];
        snprintf(name, sizeof(name), "field%02u", i); // 20-byte fields
        ASSERT_EQ(blobmsg_add_u32(&b, name, i), 0);
        // Record buflen only when it changes, so sizes lists each capacity the buffer passed
        // through, in order.
        if (sizes.empty() || sizes.back() != b.b.buflen)
            sizes.push_back(b.b.buflen);
    }
    EXPECT_EQ(sizes, (std::vector<int>{256, 512, 768, 1024, 1280, 1536, 1792, 2048}));
    EXPECT_EQ(blob_raw_len(b.head()), 4u + 100 * 20);
    blob_attr *pos;
    size_t rem;
    uint32_t expect = 0;
    // The walk visits children in the order they were added, so the values come back as 0..99.
    blob_for_each_attr(pos, b.head(), rem) EXPECT_EQ(blobmsg_get_u32(pos), expect++);
    EXPECT_EQ(expect, 100u);
}

// Nest lengths count their children's padded sizes. Inner id 2: 4 + "x" field (raw 6, padded 8) =
// 12 = 0x0c. Outer id 6: 4 + u8 (8) + inner (12) = 24 = 0x18. Root: 4 + 24 + 8 = 36 = 0x24.
TEST(Blob, NestedContainersCountChildPadding)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    void *outer = blob_nest_start(&b, 6);
    ASSERT_NE(outer, nullptr);
    blob_put_u8(&b, 1, 7);
    void *inner = blob_nest_start(&b, 2);
    blob_put_string(&b, 3, "x");
    blob_nest_end(&b, inner);
    blob_nest_end(&b, outer);
    blob_put_u8(&b, 9, 1);
    EXPECT_EQ(root_bytes(b.b),
              unhex("00 00 00 24 | 06 00 00 18 | 01 00 00 05 07 00 00 00 |"
                    " 02 00 00 0c 03 00 00 06 78 00 00 00 | 09 00 00 05 01 00 00 00"));
    // After nests open and close, head is back at the start of the buffer.
    EXPECT_EQ(b.head(), b.b.buf);
}

TEST(Blob, NestCookieSurvivesBufferMove)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    // Between start and end, the 5000-byte string forces the buffer through many growth steps.
    // Parsing then finds nest 7 holding that string as its one child, so the cookie still closed
    // the right attribute.
    void *nest = blob_nest_start(&b, 7);
    std::string big(5000, 'z');
    blob_put_string(&b, 1, big.c_str());
    blob_nest_end(&b, nest);
    blob_attr *tb[8];
    ASSERT_EQ(blob_parse(b.head(), tb, nullptr, 8), 1);
    ASSERT_NE(tb[7], nullptr);
    blob_attr *inner[2];
    ASSERT_EQ(blob_parse(tb[7], inner, nullptr, 2), 1);
    EXPECT_EQ(std::string(blob_get_string(inner[1])), big);
}

TEST(Blob, PutRawCopiesAndPadsToFourBytes)
{
    BlobBuf src;
    blob_buf_init(&src, 0);
    blob_put_string(&src, 4, "ab");
    blob_put_u8(&src, 10, 1);
    BlobBuf dst;
    blob_buf_init(&dst, 0);
    blob_put_u32(&dst, 3, 0x11223344);
    // The source root's payload is its two children, 16 bytes. Copying them raw after the u32
    // reproduces the worked example exactly.
    ASSERT_NE(blob_put_raw(&dst, blob_data(src.head()), blob_len(src.head())), nullptr);
    EXPECT_EQ(root_bytes(dst.b),
              unhex("00 00 00 1c  03 00 00 08 11 22 33 44  04 00 00 07 61 62 00 00 "
                    " 0a 00 00 05 01 00 00 00"));
    // an attribute whose length is not a multiple of 4 still keeps the root aligned
    ASSERT_NE(blob_put_raw(&dst, "\x01\x00\x00\x05\x09", 5), nullptr);
    EXPECT_EQ(blob_raw_len(dst.head()) % 4, 0u);
    // Two bytes, less than one attribute header, are refused with nullptr.
    EXPECT_EQ(nullptr, blob_put_raw(&dst, "\x01\x00", 2));
}

TEST(Blob, MemdupAndEqual)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blob_put_string(&b, 4, "abc");
    blob_attr *copy = blob_memdup(b.head());
    ASSERT_NE(copy, nullptr);
    // The copy compares equal only while the original is unchanged. One added u8 changes the
    // root's length and contents.
    EXPECT_TRUE(blob_attr_equal(copy, b.head()));
    blob_put_u8(&b, 1, 0);
    EXPECT_FALSE(blob_attr_equal(copy, b.head()));
    // Two nulls compare equal, but a null against a real attribute does not.
    EXPECT_TRUE(blob_attr_equal(nullptr, nullptr));
    EXPECT_FALSE(blob_attr_equal(copy, nullptr));
    free(copy);
}

// Holds one row for blob_check_type. bytes is the payload, len how many of its bytes to check (it
// may include the literal's NUL), and ok the expected answer.
struct CheckTypeCase {
    const char *bytes;
    unsigned len;
    int type;
    bool ok;
};

TEST(Blob, CheckTypeTable)
{
    // From the rows: a string needs at least one byte, and its last byte must be NUL. INT8, INT16
    // and INT64 need exactly 1, 2 and 8 bytes, and 3 bytes is refused as INT32. DOUBLE refuses 7
    // bytes but accepts 9. UNSPEC and BINARY accept an empty payload. BLOB_ATTR_LAST is no valid
    // type.
    const CheckTypeCase cases[] = {
        {"", 0, BLOB_ATTR_UNSPEC, true},         {"", 0, BLOB_ATTR_BINARY, true},
        {"a", 2, BLOB_ATTR_STRING, true},        {"ab", 2, BLOB_ATTR_STRING, false},
        {"", 0, BLOB_ATTR_STRING, false},        {"\1", 1, BLOB_ATTR_INT8, true},
        {"\1\2", 2, BLOB_ATTR_INT8, false},      {"\1\2", 2, BLOB_ATTR_INT16, true},
        {"\1\2\3", 3, BLOB_ATTR_INT32, false},   {"12345678", 8, BLOB_ATTR_INT64, true},
        {"1234567", 7, BLOB_ATTR_INT64, false},  {"123456789", 9, BLOB_ATTR_INT64, false},
        {"1234567", 7, BLOB_ATTR_DOUBLE, false}, {"123456789", 9, BLOB_ATTR_DOUBLE, true},
        {"", 0, BLOB_ATTR_LAST, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(blob_check_type(c.bytes, c.len, c.type), c.ok)
            << "type " << c.type << " len " << c.len;
}

TEST(Blob, ParseLastDuplicateWinsAndSkipsInvalid)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blob_put_u32(&b, 1, 1);
    blob_put_u32(&b, 1, 2);      // duplicate: last wins
    blob_put_string(&b, 2, "x"); // fails the INT32 check below: skipped
    blob_put_u8(&b, 3, 9);
    blob_put_u32(&b, 20, 5); // id >= max: ignored
    // Slot 0 stays empty because no child has id 0. Slots 1 and 2 ask for INT32 and slot 3 for
    // INT8.
    const blob_attr_info info[4] = {{},
                                    {BLOB_ATTR_INT32, 0, 0, nullptr},
                                    {BLOB_ATTR_INT32, 0, 0, nullptr},
                                    {BLOB_ATTR_INT8, 0, 0, nullptr}};
    blob_attr *tb[4];
    // The 2 matches the filled slots tb[1] and tb[3]. Of the two id-1 children, the later value 2
    // is kept.
    EXPECT_EQ(blob_parse(b.head(), tb, info, 4), 2);
    ASSERT_NE(tb[1], nullptr);
    EXPECT_EQ(blob_get_u32(tb[1]), 2u);
    EXPECT_EQ(tb[2], nullptr);
    ASSERT_NE(tb[3], nullptr);
    EXPECT_EQ(tb[0], nullptr);
}

TEST(Blob, ParseMinMaxLenAndValidate)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blob_put_string(&b, 1, "abcdef"); // raw length 11
    blob_put_string(&b, 2, "a");      // raw length 6
    blob_put_string(&b, 3, "ok");
    blob_attr_info info[4] = {};
    // The field's payload is 7 bytes, but it is still refused under a limit of 10. That fits its
    // raw length of 11.
    info[1] = {BLOB_ATTR_STRING, 0, 10, nullptr}; // too long
    info[2] = {BLOB_ATTR_STRING, 7, 0, nullptr};  // too short
    // A validate callback can reject an attribute that passed the type check. "ok" starts with 'o'
    // and is kept.
    info[3] = {BLOB_ATTR_STRING, 0, 0,
               [](const blob_attr_info *, blob_attr *a) { return blob_get_string(a)[0] == 'o'; }};
    blob_attr *tb[4];
    EXPECT_EQ(blob_parse(b.head(), tb, info, 4), 1);
    EXPECT_EQ(tb[1], nullptr);
    EXPECT_EQ(tb[2], nullptr);
    EXPECT_NE(tb[3], nullptr);
}

TEST(Blob, ParseUntrustedHonoursBufferLength)
{
    // root claims 0x1c bytes; the buffer really holds them
    RawAttr ok(unhex("00 00 00 1c  03 00 00 08 11 22 33 44  04 00 00 07 61 62 00 00 "
                     " 0a 00 00 05 01 00 00 00"));
    blob_attr *tb[11];
    // Given its true 28-byte size, the buffer yields all three children. The u8 with id 10 lands
    // in tb[10].
    EXPECT_EQ(blob_parse_untrusted(ok.attr(), 28, tb, nullptr, 11), 3);
    EXPECT_NE(tb[10], nullptr);

    // buffer shorter than the root's claimed length: nothing parsed, tb cleared
    EXPECT_EQ(blob_parse_untrusted(ok.attr(), 20, tb, nullptr, 11), 0);
    for (blob_attr *a : tb)
        EXPECT_EQ(a, nullptr);

    // a child claiming more than the root holds is not taken
    RawAttr bad(unhex("00 00 00 10  03 00 00 08 11 22 33 44  04 00 00 40 61 62 00 00"));
    EXPECT_EQ(blob_parse_untrusted(bad.attr(), 16, tb, nullptr, 11), 1);
    EXPECT_NE(tb[3], nullptr);
    EXPECT_EQ(tb[4], nullptr);

    // child with a raw length below its header size
    RawAttr tiny(unhex("00 00 00 08  03 00 00 02"));
    // A child whose raw length 2 is below the 4-byte header ends parsing with nothing taken. A
    // null attribute also returns 0.
    EXPECT_EQ(blob_parse_untrusted(tiny.attr(), 8, tb, nullptr, 11), 0);
    EXPECT_EQ(blob_parse_untrusted(nullptr, 8, tb, nullptr, 11), 0);
}

TEST(Blob, MalformedLengthsNeverUnderflow)
{
    // Raw length 2 is smaller than the header. blob_len reports 0 instead of a wrapped-around
    // size, and the child walk does nothing.
    RawAttr tiny(unhex("00 00 00 02"));
    EXPECT_EQ(blob_len(tiny.attr()), 0u);
    blob_attr *pos;
    size_t rem;
    int n = 0;
    blob_for_each_attr(pos, tiny.attr(), rem) n++;
    EXPECT_EQ(n, 0);
}

TEST(Blob, ReinitReusesAllocation)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    // 200 u32 children, 1604 bytes, grow the buffer well past its first 256 bytes.
    for (int i = 0; i < 200; i++)
        blob_put_u32(&b, 1, 0);
    void *mem = b.b.buf;
    int len = b.b.buflen;
    // Re-init keeps the same allocation and capacity and only rewrites the root header.
    blob_buf_init(&b, 0);
    EXPECT_EQ(b.b.buf, mem);
    EXPECT_EQ(b.b.buflen, len);
    EXPECT_EQ(root_bytes(b.b), unhex("00 00 00 04"));
    // After free, the pointers are null and the length is zero, so the BlobBuf is left empty.
    blob_buf_free(&b);
    EXPECT_EQ(b.b.buf, nullptr);
    EXPECT_EQ(b.b.head, nullptr);
    EXPECT_EQ(b.b.buflen, 0);
}

TEST(Blob, GrowFailureLeavesBufferUsable)
{
    BlobBuf b;
    // A grow hook that always refuses makes init fail with -ENOMEM, since even the root cannot be
    // reserved.
    b.b.grow = [](blob_buf *, int) { return false; };
    EXPECT_EQ(blob_buf_init(&b, 0), -ENOMEM);
    b.b.grow = nullptr;
    // With the hook cleared, init on the same BlobBuf succeeds.
    ASSERT_EQ(blob_buf_init(&b, 0), 0);
    // a payload beyond the 24-bit length field is refused, not truncated
    EXPECT_EQ(blob_put(&b, 1, nullptr, BLOB_ATTR_LEN_MASK), nullptr);
    // The refused put left no bytes behind. The root holds only the new nest's 4-byte header.
    EXPECT_EQ(blob_nest_start(&b, 1) != nullptr, true);
    EXPECT_EQ(root_bytes(b.b), unhex("00 00 00 08 01 00 00 04"));
}
