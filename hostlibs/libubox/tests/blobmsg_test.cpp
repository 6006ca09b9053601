// blobmsg: field encodings, accessors, validation and policy parsing.
#include "ubox_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace ubox_test;

namespace
{

// Builds one blobmsg field and gives its expected wire bytes. what labels the case in test names
// and failure messages.
struct EncodingCase {
    const char *what;
    void (*build)(blob_buf *);
    const char *hex; // the field alone (after the 4-byte root header)
};

// The high bit of each type byte marks a named field, and the low bits give the type: 3 string, 5
// int32, 7 int8, 6 int16, 4 int64, 8 double, 2 table, 0 unspec. For "key"="value" the raw length
// is 0x12 = 18: 4 of header, 8 of name header (2-byte namelen 3, "key", NUL) and 6 for "value"
// plus NUL. Values are big-endian, so 258 is 00 00 01 02. A null name and "" both encode namelen
// 0.
const EncodingCase encoding_cases[] = {
    {"string", [](blob_buf *b) { blobmsg_add_string(b, "key", "value"); },
     "83 00 00 12 | 00 03 6b 65 79 00 00 00 | 76 61 6c 75 65 00 | 00 00"},
    {"u32", [](blob_buf *b) { blobmsg_add_u32(b, "n", 258); },
     "85 00 00 0c 00 01 6e 00 00 00 01 02"},
    {"u8", [](blob_buf *b) { blobmsg_add_u8(b, "b", 1); }, "87 00 00 09 00 01 62 00 01 00 00 00"},
    {"u16", [](blob_buf *b) { blobmsg_add_u16(b, "s", 3); }, "86 00 00 0a 00 01 73 00 00 03 00 00"},
    {"u64", [](blob_buf *b) { blobmsg_add_u64(b, "l", 5); },
     "84 00 00 10 00 01 6c 00 00 00 00 00 00 00 00 05"},
    {"double", [](blob_buf *b) { blobmsg_add_double(b, "d", 1.0); },
     "88 00 00 10 00 01 64 00 3f f0 00 00 00 00 00 00"},
    {"table",
     [](blob_buf *b) {
         void *t = blobmsg_open_table(b, "t");
         blobmsg_add_string(b, "a", "b");
         blobmsg_close_table(b, t);
     },
     "82 00 00 14 00 01 74 00 | 83 00 00 0a 00 01 61 00 62 00 00 00"},
    {"array element", [](blob_buf *b) { blobmsg_add_u32(b, nullptr, 1); },
     "85 00 00 0c 00 00 00 00 00 00 00 01"},
    {"empty-name string", [](blob_buf *b) { blobmsg_add_string(b, "", "noname"); },
     "83 00 00 0f 00 00 00 00 6e 6f 6e 61 6d 65 00 00"},
    {"null", [](blob_buf *b) { blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, "z", nullptr, 0); },
     "80 00 00 08 00 01 7a 00"},
    {"printf", [](blob_buf *b) { blobmsg_printf(b, "p", "%d-%s", 42, "x"); },
     "83 00 00 0d 00 01 70 00 34 32 2d 78 00 00 00 00"},
};

// gtest uses this to print a failing case by its label instead of its raw struct bytes.
void PrintTo(const EncodingCase &c, std::ostream *os)
{
    *os << c.what;
}

class BlobmsgEncoding : public testing::TestWithParam<EncodingCase>
{
};

} // namespace

TEST_P(BlobmsgEncoding, MatchesWireBytes)
{
    const EncodingCase &c = GetParam();
    BlobBuf b;
    blob_buf_init(&b, 0);
    c.build(&b);
    std::vector<uint8_t> field = unhex(c.hex);
    std::vector<uint8_t> want = unhex("00 00 00 00");
    // Pads the field to 4 bytes and adds the root header. For the string case: 4 + 20 = 24 = 0x18.
    uint32_t root_len = static_cast<uint32_t>(4 + ((field.size() + 3) & ~size_t(3)));
    // Only the low length byte is set, which holds while every case's root stays under 256 bytes.
    want[3] = static_cast<uint8_t>(root_len);
    want.insert(want.end(), field.begin(), field.end());
    // Fills with zeros up to root_len, for any padding the hex leaves out.
    want.resize(root_len, 0);
    EXPECT_EQ(root_bytes(b.b), want) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Worked, BlobmsgEncoding, testing::ValuesIn(encoding_cases),
                         [](const testing::TestParamInfo<EncodingCase> &info) {
                             std::string name;
                             for (const char *p = info.param.what; *p; p++)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Blobmsg, StringExampleWithRoot)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "key", "value");
    EXPECT_EQ(
        root_bytes(b.b),
        unhex("00 00 00 18 | 83 00 00 12 | 00 03 6b 65 79 00 00 00 | 76 61 6c 75 65 00 | 00 00"));
    // blobmsg_buf_init resets the buffer to an empty root with id 2, the table type (0x82 with the
    // named bit).
    blobmsg_buf_init(&b);
    EXPECT_EQ(root_bytes(b.b), unhex("02 00 00 04"));
}

TEST(Blobmsg, HdrLen)
{
    // The name header is 2-byte namelen + name + NUL, rounded up to 4. n=5: 8 bytes, exactly 8.
    // n=6: 9 bytes, rounded to 12. n=0: 3, rounded to 4.
    const std::pair<unsigned, int> cases[] = {{0, 4},  {1, 4},  {2, 8},  {5, 8},
                                              {6, 12}, {9, 12}, {10, 16}};
    for (auto [n, len] : cases)
        EXPECT_EQ(blobmsg_hdrlen(n), len) << n;
}

TEST(Blobmsg, AccessorsAndCasts)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blobmsg_add_u8(&b, "i8", 0xff);
    blobmsg_add_u16(&b, "i16", 0xfffe);
    blobmsg_add_u32(&b, "i32", 0xfffffffd);
    blobmsg_add_u64(&b, "i64", 0xfffffffffffffffcULL);
    blobmsg_add_double(&b, "d", -2.5);
    blobmsg_add_string(&b, "s", "hello");
    blobmsg_add_u8(&b, "bool", 2);
    enum { I8, I16, I32, I64, D, S, B, N };
    const blobmsg_policy p[N] = {{"i8", BLOBMSG_TYPE_INT8},   {"i16", BLOBMSG_TYPE_INT16},
                                 {"i32", BLOBMSG_TYPE_INT32}, {"i64", BLOBMSG_TYPE_INT64},
                                 {"d", BLOBMSG_TYPE_DOUBLE},  {"s", BLOBMSG_TYPE_STRING},
                                 {"bool", BLOBMSG_TYPE_BOOL}};
    blob_attr *tb[N];
    // blobmsg_parse returns 0 when the walk finishes, and every policy entry found its field here.
    ASSERT_EQ(blobmsg_parse(p, N, tb, blob_data(b.head()), blob_len(b.head())), 0);
    for (blob_attr *a : tb)
        ASSERT_NE(a, nullptr);
    EXPECT_EQ(blobmsg_get_u8(tb[I8]), 0xff);
    EXPECT_EQ(blobmsg_get_u16(tb[I16]), 0xfffe);
    EXPECT_EQ(blobmsg_get_u32(tb[I32]), 0xfffffffdu);
    EXPECT_EQ(blobmsg_get_u64(tb[I64]), 0xfffffffffffffffcULL);
    EXPECT_EQ(blobmsg_get_double(tb[D]), -2.5);
    EXPECT_STREQ(blobmsg_get_string(tb[S]), "hello");
    // A u8 of 2 still reads as true: any nonzero INT8 counts.
    EXPECT_TRUE(blobmsg_get_bool(tb[B]));
    // cast_s64 sign-extends from the field's own width: all-ones u8 gives -1, and 0xfffe as u16
    // gives -2.
    EXPECT_EQ(blobmsg_cast_s64(tb[I8]), -1);
    EXPECT_EQ(blobmsg_cast_s64(tb[I16]), -2);
    EXPECT_EQ(blobmsg_cast_s64(tb[I32]), -3);
    EXPECT_EQ(blobmsg_cast_s64(tb[I64]), -4);
    // cast_u64 zero-extends instead. A string or a double casts to 0.
    EXPECT_EQ(blobmsg_cast_u64(tb[I32]), 0xfffffffdULL);
    EXPECT_EQ(blobmsg_cast_u64(tb[S]), 0u);
    EXPECT_EQ(blobmsg_cast_s64(tb[D]), 0);
    EXPECT_STREQ(blobmsg_name(tb[S]), "s");
    EXPECT_EQ(blobmsg_type(tb[S]), BLOBMSG_TYPE_STRING);
    // The string's value length counts its NUL: "hello" is 6 bytes.
    EXPECT_EQ(blobmsg_data_len(tb[S]), 6u);
    EXPECT_EQ(blobmsg_get_string(nullptr), nullptr);
    EXPECT_EQ(blobmsg_data(nullptr), nullptr);
    EXPECT_EQ(blobmsg_data_len(nullptr), 0u);
    // on a plain blob attribute blobmsg_data is the payload
    EXPECT_EQ(blobmsg_data(b.head()), blob_data(b.head()));
    EXPECT_EQ(blobmsg_len(b.head()), blob_len(b.head()));
}

TEST(Blobmsg, AddBlobCopiesTypeNameAndValue)
{
    BlobBuf src;
    blob_buf_init(&src, 0);
    blobmsg_add_u32(&src, "n", 258);
    BlobBuf dst;
    blob_buf_init(&dst, 0);
    // Copies the u32 field with its type, name and value, so the two roots end up byte-identical.
    blobmsg_add_blob(&dst, static_cast<blob_attr *>(blob_data(src.head())));
    EXPECT_EQ(root_bytes(dst.b), root_bytes(src.b));
}

TEST(Blobmsg, StringBufferCommitsRealLength)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    // Reserves room for a 100-byte value after the name "key". The returned pointer is where the
    // text goes.
    char *s = static_cast<char *>(blobmsg_alloc_string_buffer(&b, "key", 100));
    ASSERT_NE(s, nullptr);
    strcpy(s, "va");
    // Regrowing may move the space, so the new pointer is used and the text is written again.
    s = static_cast<char *>(blobmsg_realloc_string_buffer(&b, 5000));
    ASSERT_NE(s, nullptr);
    strcpy(s, "value");
    // Commit sizes the field by the string actually written. The bytes match a plain add of
    // "value", and the next field starts right after, with no trace of the 5000 reserved.
    blobmsg_add_string_buffer(&b);
    blobmsg_add_u8(&b, "b", 1);
    EXPECT_EQ(
        root_bytes(b.b),
        unhex("00 00 00 24 | 83 00 00 12 | 00 03 6b 65 79 00 00 00 | 76 61 6c 75 65 00 | 00 00 |"
              " 87 00 00 09 00 01 62 00 01 00 00 00"));
}

TEST(Blobmsg, NestedTablesAndArrays)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    void *t = blobmsg_open_table(&b, "outer");
    void *a = blobmsg_open_array(&b, "list");
    blobmsg_add_u32(&b, nullptr, 1);
    blobmsg_add_string(&b, nullptr, "two");
    blobmsg_close_array(&b, a);
    void *e = blobmsg_open_table(&b, "empty");
    blobmsg_close_table(&b, e);
    blobmsg_close_table(&b, t);
    blobmsg_add_u8(&b, "after", 0);
    EXPECT_EQ(b.head(), b.b.buf);

    const blobmsg_policy top[] = {{"outer", BLOBMSG_TYPE_TABLE}, {"after", BLOBMSG_TYPE_BOOL}};
    blob_attr *tb[2];
    ASSERT_EQ(blobmsg_parse(top, 2, tb, blob_data(b.head()), blob_len(b.head())), 0);
    ASSERT_NE(tb[0], nullptr);
    ASSERT_NE(tb[1], nullptr);
    // check_array counts a container's members, here "list" and "empty". It accepts a table since
    // its members have names.
    EXPECT_EQ(blobmsg_check_array(tb[0], BLOBMSG_TYPE_UNSPEC), 2);

    const blobmsg_policy inner[] = {{"list", BLOBMSG_TYPE_ARRAY}, {"empty", BLOBMSG_TYPE_TABLE}};
    blob_attr *in[2];
    ASSERT_EQ(blobmsg_parse_attr(inner, 2, in, tb[0]), 0);
    ASSERT_NE(in[0], nullptr);
    ASSERT_NE(in[1], nullptr);
    EXPECT_EQ(blobmsg_check_array(in[0], BLOBMSG_TYPE_UNSPEC), 2);
    // Asking for INT32 fails with -1 because the second element is a string.
    EXPECT_EQ(blobmsg_check_array(in[0], BLOBMSG_TYPE_INT32), -1);
    EXPECT_EQ(blobmsg_check_array(in[1], BLOBMSG_TYPE_UNSPEC), 0);
    EXPECT_EQ(blobmsg_len(in[1]), 0u);
    // An empty table passes the list check for any member type: there is nothing to reject.
    EXPECT_TRUE(blobmsg_check_attr_list(in[1], BLOBMSG_TYPE_STRING));

    // Entries with no name make this a positional parse over the array's elements.
    const blobmsg_policy pos[] = {{nullptr, BLOBMSG_TYPE_STRING}, {nullptr, BLOBMSG_TYPE_INT32}};
    blob_attr *pa[2];
    // positional: the u32 does not match entry 0, the string does; nothing left for entry 1
    ASSERT_EQ(blobmsg_parse_array_attr(pos, 2, pa, in[0]), 0);
    ASSERT_NE(pa[0], nullptr);
    EXPECT_STREQ(blobmsg_get_string(pa[0]), "two");
    EXPECT_EQ(pa[1], nullptr);
}

TEST(Blobmsg, ForEachAttrWalksTableMembers)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    void *t = blobmsg_open_table(&b, "t");
    blobmsg_add_string(&b, "a", "1");
    blobmsg_add_string(&b, "bb", "22");
    blobmsg_close_table(&b, t);
    blob_attr *table = static_cast<blob_attr *>(blob_data(b.head()));
    blob_attr *cur;
    size_t rem;
    std::string seen;
    // Members come back in the order they were added, each with its own name.
    blobmsg_for_each_attr(cur, table, rem) seen +=
        std::string(blobmsg_name(cur)) + "=" + blobmsg_get_string(cur) + ";";
    EXPECT_EQ(seen, "a=1;bb=22;");
}

// --- blobmsg_parse semantics ---

TEST(BlobmsgParse, EmptyInputIsEinvalWithTbCleared)
{
    const blobmsg_policy p[] = {{"a", BLOBMSG_TYPE_INT32}};
    // A non-null sentinel makes the clearing visible. It is never dereferenced.
    blob_attr *tb[1] = {reinterpret_cast<blob_attr *>(0x1)};
    EXPECT_EQ(blobmsg_parse(p, 1, tb, nullptr, 0), -EINVAL);
    EXPECT_EQ(tb[0], nullptr);
    uint32_t word = 0;
    tb[0] = reinterpret_cast<blob_attr *>(0x1);
    // A valid pointer with length 0 fails the same way and also clears tb.
    EXPECT_EQ(blobmsg_parse(p, 1, tb, &word, 0), -EINVAL);
    EXPECT_EQ(tb[0], nullptr);
}

TEST(BlobmsgParse, FirstDuplicateWinsTypeMismatchLeavesNull)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blobmsg_add_u32(&b, "id", 1);
    blobmsg_add_u32(&b, "id", 2);
    blobmsg_add_string(&b, "name", "x"); // policy wants INT32
    blobmsg_add_u32(&b, "flag", 1);      // policy wants BOOL: a JSON number never matches
    blobmsg_add_u32(&b, "unknown", 3);
    blobmsg_add_u32(&b, "any", 4);
    const blobmsg_policy p[] = {{"id", BLOBMSG_TYPE_INT32},    {"name", BLOBMSG_TYPE_INT32},
                                {"flag", BLOBMSG_TYPE_BOOL},   {"any", BLOBMSG_TYPE_UNSPEC},
                                {"id", BLOBMSG_TYPE_UNSPEC},   {"id", BLOBMSG_TYPE_STRING},
                                {nullptr, BLOBMSG_TYPE_INT32}, {"flag", BLOBMSG_CAST_INT64}};
    blob_attr *tb[8];
    // Unlike blob_parse, the first duplicate wins. Entries 4 and 5 also name "id": UNSPEC takes
    // the same field, while STRING does not match it. An entry with no name never matches in a
    // named parse, and "unknown" fills nothing.
    ASSERT_EQ(blobmsg_parse(p, 8, tb, blob_data(b.head()), blob_len(b.head())), 0);
    ASSERT_NE(tb[0], nullptr);
    EXPECT_EQ(blobmsg_get_u32(tb[0]), 1u);
    EXPECT_EQ(tb[1], nullptr);
    EXPECT_EQ(tb[2], nullptr);
    ASSERT_NE(tb[3], nullptr);
    EXPECT_EQ(tb[4], tb[0]); // same name, compatible type: both entries get it
    EXPECT_EQ(tb[5], nullptr);
    EXPECT_EQ(tb[6], nullptr);
    ASSERT_NE(tb[7], nullptr);
    // CAST_INT64 accepts the INT32 "flag" that the BOOL entry refused.
    EXPECT_EQ(blobmsg_cast_u64(tb[7]), 1u);
}

TEST(BlobmsgParse, CastInt64MatchesOnlyIntegers)
{
    // CAST_INT64 takes every integer width and refuses double, string and table.
    const std::pair<void (*)(blob_buf *), bool> cases[] = {
        {[](blob_buf *b) { blobmsg_add_u8(b, "v", 1); }, true},
        {[](blob_buf *b) { blobmsg_add_u16(b, "v", 1); }, true},
        {[](blob_buf *b) { blobmsg_add_u32(b, "v", 1); }, true},
        {[](blob_buf *b) { blobmsg_add_u64(b, "v", 1); }, true},
        {[](blob_buf *b) { blobmsg_add_double(b, "v", 1); }, false},
        {[](blob_buf *b) { blobmsg_add_string(b, "v", "1"); }, false},
        {[](blob_buf *b) { blobmsg_close_table(b, blobmsg_open_table(b, "v")); }, false},
    };
    const blobmsg_policy p[] = {{"v", BLOBMSG_CAST_INT64}};
    for (size_t i = 0; i < std::size(cases); i++) {
        BlobBuf b;
        blob_buf_init(&b, 0);
        cases[i].first(&b);
        blob_attr *tb[1];
        ASSERT_EQ(blobmsg_parse(p, 1, tb, blob_data(b.head()), blob_len(b.head())), 0);
        EXPECT_EQ(tb[0] != nullptr, cases[i].second) << "case " << i;
    }
}

TEST(BlobmsgParse, NamesCompareByLengthAndBytes)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blobmsg_add_u32(&b, "ab", 1);
    blobmsg_add_u32(&b, "a", 2);
    // Names match only when length and bytes agree. "a" does not take "ab", and "abc" is not
    // matched by the shorter names.
    const blobmsg_policy p[] = {{"a", BLOBMSG_TYPE_INT32}, {"abc", BLOBMSG_TYPE_INT32}};
    blob_attr *tb[2];
    ASSERT_EQ(blobmsg_parse(p, 2, tb, blob_data(b.head()), blob_len(b.head())), 0);
    ASSERT_NE(tb[0], nullptr);
    EXPECT_EQ(blobmsg_get_u32(tb[0]), 2u);
    EXPECT_EQ(tb[1], nullptr);
}

TEST(BlobmsgParse, MalformedFieldStopsWithMinusOneKeepingEarlierOnes)
{
    // "a"=u32 1, then an unterminated STRING "b", then "c"=u32 3
    RawAttr raw(unhex("85 00 00 0c 00 01 61 00 00 00 00 01 "
                      "83 00 00 0a 00 01 62 00 78 79 00 00 "
                      "85 00 00 0c 00 01 63 00 00 00 00 03"));
    const blobmsg_policy p[] = {
        {"a", BLOBMSG_TYPE_INT32}, {"b", BLOBMSG_TYPE_STRING}, {"c", BLOBMSG_TYPE_INT32}};
    blob_attr *tb[3];
    // The unterminated "b" stops the walk with -1. "a" before it stays in tb[0], while "b" and "c"
    // after it are left null.
    EXPECT_EQ(blobmsg_parse(p, 3, tb, raw.attr(), 36), -1);
    EXPECT_NE(tb[0], nullptr);
    EXPECT_EQ(tb[1], nullptr);
    EXPECT_EQ(tb[2], nullptr);
}

TEST(BlobmsgParse, PlainAttributesAreSkipped)
{
    // a non-extended INT32-sized attribute between two named fields
    RawAttr raw(unhex("05 00 00 08 00 00 00 09 "
                      "85 00 00 0c 00 01 61 00 00 00 00 01"));
    const blobmsg_policy p[] = {{"a", BLOBMSG_TYPE_INT32}};
    blob_attr *tb[1];
    // The plain attribute with no extended bit is passed over without error, and the named "a"
    // after it is still found.
    EXPECT_EQ(blobmsg_parse(p, 1, tb, raw.attr(), 20), 0);
    EXPECT_NE(tb[0], nullptr);
}

TEST(BlobmsgParse, FieldLongerThanBufferIsRejected)
{
    RawAttr raw(unhex("85 00 00 0c 00 01 61 00 00 00 00 01"));
    const blobmsg_policy p[] = {{"a", BLOBMSG_TYPE_INT32}};
    blob_attr *tb[1];
    // only 8 of its 12 bytes are inside the buffer: the walk stops, nothing is taken
    EXPECT_EQ(blobmsg_parse(p, 1, tb, raw.attr(), 8), 0);
    EXPECT_EQ(tb[0], nullptr);
}

// --- blobmsg_check_attr ---

struct CheckCase {
    const char *what;
    const char *hex;
    // The value passed as the name-required argument.
    bool with_name;
    bool ok;
};

TEST(BlobmsgCheckAttr, Table)
{
    // From the rows: strings must be NUL-terminated and non-empty. INT8, INT16, INT32 and INT64
    // need their exact width, while DOUBLE accepts more than 8 bytes but not fewer. UNSPEC accepts
    // anything, and a table's children are not examined. Type 9 is invalid. An empty name fails
    // only when a name is required. The name must end in NUL within namelen, and namelen must fit
    // the payload. An extended field needs 2 payload bytes for namelen. A plain attribute passes
    // only when no name is required.
    const CheckCase cases[] = {
        {"string", "83 00 00 0a 00 01 61 00 62 00 00 00", true, true},
        {"string, unterminated", "83 00 00 0a 00 01 61 00 62 63 00 00", false, false},
        {"string, empty value", "83 00 00 08 00 01 61 00", false, false},
        {"int32 ok", "85 00 00 0c 00 01 6e 00 00 00 01 02", true, true},
        {"int32 short", "85 00 00 0b 00 01 6e 00 00 00 01 00", false, false},
        {"int8 long", "87 00 00 0a 00 01 62 00 01 02 00 00", false, false},
        {"int16 ok", "86 00 00 0a 00 01 73 00 00 03 00 00", false, true},
        {"int64 short", "84 00 00 0c 00 01 6c 00 00 00 00 05", false, false},
        {"double long", "88 00 00 14 00 01 64 00 3f f0 00 00 00 00 00 00 00 00 00 00", false, true},
        {"double short", "88 00 00 0c 00 01 64 00 3f f0 00 00", false, false},
        {"unspec any", "80 00 00 0b 00 01 7a 00 01 02 03 00", false, true},
        {"table, children not looked at", "82 00 00 0c 00 01 74 00 ff ff ff ff", false, true},
        {"type 9 invalid", "89 00 00 0c 00 01 6e 00 00 00 00 01", false, false},
        {"empty name, name required", "85 00 00 0c 00 00 00 00 00 00 00 01", true, false},
        {"empty name, no name required", "85 00 00 0c 00 00 00 00 00 00 00 01", false, true},
        {"name not NUL-terminated", "85 00 00 0c 00 01 6e 6e 00 00 00 01", false, false},
        {"namelen beyond payload", "85 00 00 0c 00 09 6e 00 00 00 00 01", false, false},
        {"extended, payload < 2", "85 00 00 05 00 00 00 00", false, false},
        {"raw length < 4", "85 00 00 03 00 00 00 00", false, false},
        {"plain attr, no name required", "05 00 00 08 00 00 00 01", false, true},
        {"plain attr, name required", "05 00 00 08 00 00 00 01", true, false},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes = unhex(c.hex);
        RawAttr raw(bytes);
        EXPECT_EQ(blobmsg_check_attr(raw.attr(), c.with_name), c.ok) << c.what;
        // With a bound equal to the attribute's exact size, the length-checked form agrees with
        // the unbounded one in every row.
        EXPECT_EQ(blobmsg_check_attr_len(raw.attr(), c.with_name, bytes.size()), c.ok) << c.what;
    }
}

TEST(BlobmsgCheckAttr, LengthBound)
{
    RawAttr raw(unhex("85 00 00 0c 00 01 6e 00 00 00 01 02"));
    // The raw length 12 fits a 12-byte bound but not 11. A bound of 3 cannot even hold a header.
    EXPECT_TRUE(blobmsg_check_attr_len(raw.attr(), true, 12));
    EXPECT_FALSE(blobmsg_check_attr_len(raw.attr(), true, 11));
    EXPECT_FALSE(blobmsg_check_attr_len(raw.attr(), true, 3));
}

TEST(BlobmsgCheckAttr, ArrayMembersAndTableNames)
{
    // table holding an unnamed member: invalid as a table, valid as an array
    RawAttr table(unhex("82 00 00 14 00 01 74 00 | 85 00 00 0c 00 00 00 00 00 00 00 01"));
    RawAttr array(unhex("81 00 00 14 00 01 74 00 | 85 00 00 0c 00 00 00 00 00 00 00 01"));
    // A table requires member names, so its unnamed member makes it fail. The same bytes typed as
    // an array count 1 member.
    EXPECT_EQ(blobmsg_check_array(table.attr(), BLOBMSG_TYPE_UNSPEC), -1);
    EXPECT_EQ(blobmsg_check_array(array.attr(), BLOBMSG_TYPE_UNSPEC), 1);
    EXPECT_EQ(blobmsg_check_array(array.attr(), BLOBMSG_TYPE_INT32), 1);
    EXPECT_EQ(blobmsg_check_array(array.attr(), BLOBMSG_TYPE_STRING), -1);
    EXPECT_FALSE(blobmsg_check_attr_list(table.attr(), BLOBMSG_TYPE_UNSPEC));
    // The array's raw length 20 fits a 20-byte bound but not 16.
    EXPECT_TRUE(blobmsg_check_attr_list_len(array.attr(), BLOBMSG_TYPE_UNSPEC, 20));
    EXPECT_FALSE(blobmsg_check_attr_list_len(array.attr(), BLOBMSG_TYPE_UNSPEC, 16));
    // not a container
    RawAttr str(unhex("83 00 00 0a 00 01 61 00 62 00 00 00"));
    EXPECT_EQ(blobmsg_check_array(str.attr(), BLOBMSG_TYPE_UNSPEC), -1);
}

TEST(Blobmsg, OverlongNameIsRefused)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    // 70000 bytes cannot fit the 2-byte namelen, whose maximum is 65535.
    std::string name(70000, 'n');
    EXPECT_EQ(blobmsg_add_u32(&b, name.c_str(), 1), -1);
    EXPECT_EQ(blobmsg_open_table(&b, name.c_str()), nullptr);
    blobmsg_close_table(&b, nullptr); // closing a failed open is harmless
    // Neither refused call wrote any bytes. The root is still just its empty header.
    EXPECT_EQ(root_bytes(b.b), unhex("00 00 00 04"));
}
