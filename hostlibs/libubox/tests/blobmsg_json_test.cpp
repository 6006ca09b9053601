// blobmsg <-> JSON: the conversion table both ways and the exact output layout.
#include "ubox_test_util.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace ubox_test;

namespace
{

// Strings from the formatter are released with free. CStr owns each one so every path out of a
// helper releases it.
struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using CStr = std::unique_ptr<char, FreeDeleter>;

// Formats attr as JSON. A null result turns into the text "<null>", so a failure shows up as a
// string mismatch rather than a std::string built from null.
std::string format(blob_attr *attr, bool list, int indent)
{
    CStr s(blobmsg_format_json_indent(attr, list, indent));
    return s ? std::string(s.get()) : std::string("<null>");
}

struct TypeCase {
    const char *json;
    int type;
    // The length of the value after the field's name header, e.g. 2 for "s" plus its NUL.
    size_t value_len;
};

} // namespace

TEST(BlobmsgJson, JsonValuesMapToBlobmsgTypes)
{
    // From the rows: true and false become 1-byte INT8. Integers within the int32 range become
    // INT32, and one step beyond either end becomes INT64. Fractions and exponents become DOUBLE.
    // null becomes UNSPEC with no value, and {} and [] become empty TABLE and ARRAY.
    const TypeCase cases[] = {
        {R"({"v":"s"})", BLOBMSG_TYPE_STRING, 2},
        {R"({"v":true})", BLOBMSG_TYPE_INT8, 1},
        {R"({"v":false})", BLOBMSG_TYPE_INT8, 1},
        {R"({"v":1})", BLOBMSG_TYPE_INT32, 4},
        {R"({"v":-2147483648})", BLOBMSG_TYPE_INT32, 4},
        {R"({"v":2147483647})", BLOBMSG_TYPE_INT32, 4},
        {R"({"v":2147483648})", BLOBMSG_TYPE_INT64, 8},
        {R"({"v":-2147483649})", BLOBMSG_TYPE_INT64, 8},
        {R"({"v":1.5})", BLOBMSG_TYPE_DOUBLE, 8},
        {R"({"v":1e3})", BLOBMSG_TYPE_DOUBLE, 8},
        {R"({"v":null})", BLOBMSG_TYPE_UNSPEC, 0},
        {R"({"v":{}})", BLOBMSG_TYPE_TABLE, 0},
        {R"({"v":[]})", BLOBMSG_TYPE_ARRAY, 0},
    };
    for (const auto &c : cases) {
        BlobBuf b;
        blob_buf_init(&b, 0);
        ASSERT_TRUE(blobmsg_add_json_from_string(&b, c.json)) << c.json;
        auto *field = static_cast<blob_attr *>(blob_data(b.head()));
        // The root holds exactly this one field: its padded length fills the root's whole payload.
        ASSERT_EQ(blob_len(b.head()), blob_pad_len(field)) << c.json;
        // Every field added from JSON carries the extended bit that marks a named blobmsg
        // attribute.
        EXPECT_TRUE(blob_is_extended(field)) << c.json;
        EXPECT_STREQ(blobmsg_name(field), "v");
        EXPECT_EQ(blobmsg_type(field), c.type) << c.json;
        EXPECT_EQ(blobmsg_data_len(field), c.value_len) << c.json;
    }
}

TEST(BlobmsgJson, IntegerAndDoubleValues)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    ASSERT_TRUE(blobmsg_add_json_from_string(&b, R"({"a":-5,"b":5000000000,"c":0.25})"));
    const blobmsg_policy p[] = {
        {"a", BLOBMSG_TYPE_INT32}, {"b", BLOBMSG_TYPE_INT64}, {"c", BLOBMSG_TYPE_DOUBLE}};
    blob_attr *tb[3];
    // 5000000000 exceeds int32, so "b" arrives as INT64. -5 fits and stays INT32, read back
    // through u32 and a signed cast.
    ASSERT_EQ(blobmsg_parse(p, 3, tb, blob_data(b.head()), blob_len(b.head())), 0);
    ASSERT_TRUE(tb[0] && tb[1] && tb[2]);
    EXPECT_EQ(static_cast<int32_t>(blobmsg_get_u32(tb[0])), -5);
    EXPECT_EQ(blobmsg_get_u64(tb[1]), 5000000000ULL);
    EXPECT_EQ(blobmsg_get_double(tb[2]), 0.25);
}

TEST(BlobmsgJson, ArrayMembersHaveEmptyNames)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    ASSERT_TRUE(blobmsg_add_json_from_string(&b, R"({"a":[1,"x"]})"));
    // Array 0x81, length 32 = 4 + name header "a" (4) + two elements of 12. Each element has
    // namelen 0, so its name header is 4 zero-ish bytes. The INT32 is 4+4+4. The string "x" has
    // raw length 10 (4+4+2), padded to 12.
    EXPECT_EQ(root_bytes(b.b), unhex("00 00 00 24 | 81 00 00 20 00 01 61 00 |"
                                     " 85 00 00 0c 00 00 00 00 00 00 00 01 |"
                                     " 83 00 00 0a 00 00 00 00 78 00 00 00"));
}

TEST(BlobmsgJson, RejectsNonObjectsAndBadText)
{
    // Only a JSON object is accepted at the top. Arrays, scalars, null, truncated or empty text,
    // and a missing value all fail.
    const char *bad[] = {"[1,2]", "\"s\"", "1", "null", "{", "", "{\"a\":}"};
    for (const char *text : bad) {
        BlobBuf b;
        blob_buf_init(&b, 0);
        EXPECT_FALSE(blobmsg_add_json_from_string(&b, text)) << text;
    }
}

TEST(BlobmsgJson, DuplicateKeysAreMergedByTheParser)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    ASSERT_TRUE(blobmsg_add_json_from_string(&b, R"({"a":1,"a":2})"));
    // Only the later "a" survives into the buffer, so the output has a single key.
    EXPECT_EQ(format(b.head(), true, -1), R"({"a":2})");
}

TEST(BlobmsgJson, FromFile)
{
    char path[] = "/tmp/libubox-json-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = R"({"k":"v","n":[true]})";
    // Writes the text without its terminating NUL.
    ASSERT_EQ(write(fd, text, sizeof(text) - 1), static_cast<ssize_t>(sizeof(text) - 1));
    close(fd);
    BlobBuf b;
    blob_buf_init(&b, 0);
    EXPECT_TRUE(blobmsg_add_json_from_file(&b, path));
    EXPECT_EQ(format(b.head(), true, -1), R"({"k":"v","n":[true]})");
    unlink(path);
    // Once the file is unlinked, loading from the same path fails.
    EXPECT_FALSE(blobmsg_add_json_from_file(&b, path));
}

TEST(BlobmsgJson, CompactRoundTrip)
{
    const std::pair<const char *, const char *> cases[] = {
        {R"({"a":1,"b":[1,2],"e":{}})", R"({"a":1,"b":[1,2],"e":{}})"},
        {R"({ "s" : "x" , "t" : { "u" : [ ] } })", R"({"s":"x","t":{"u":[]}})"},
        {R"({"b":true,"f":false,"n":null})", R"({"b":true,"f":false,"n":null})"},
        {R"({"d":1.5,"big":-9000000000})", R"({"d":1.500000,"big":-9000000000})"},
        {R"({"esc":"q\"b\\s/\n\t\r\b\f\u0001é"})",
         "{\"esc\":\"q\\\"b\\\\s/\\n\\t\\r\\b\\u000c\\u0001\xc3\xa9\"}"},
        {R"({})", R"({})"},
    };
    for (const auto &[in, out] : cases) {
        BlobBuf b;
        blob_buf_init(&b, 0);
        ASSERT_TRUE(blobmsg_add_json_from_string(&b, in)) << in;
        EXPECT_EQ(format(b.head(), true, -1), out) << in;
    }
}

TEST(BlobmsgJson, PrettyLayoutMatchesTheCommandLine)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "s", "text");
    blobmsg_add_u8(&b, "b", 1);
    blobmsg_add_u32(&b, "i32", 0xffffffff);
    blobmsg_add_double(&b, "d", 1.5);
    // An UNSPEC field with no value prints as null.
    blobmsg_add_field(&b, BLOBMSG_TYPE_UNSPEC, "n", nullptr, 0);
    void *t = blobmsg_open_table(&b, "t");
    blobmsg_add_u32(&b, "x", 1);
    void *a = blobmsg_open_array(&b, "arr");
    blobmsg_add_string(&b, nullptr, "e1");
    blobmsg_add_u32(&b, nullptr, 2);
    blobmsg_close_array(&b, a);
    blobmsg_close_table(&b, t);
    // Opens and at once closes an empty table. In pretty mode it prints as a brace pair around one
    // indented empty line.
    blobmsg_close_table(&b, blobmsg_open_table(&b, "et"));
    // Indent 0 gives one tab per level and a space after each colon. 0xffffffff prints signed as
    // -1, and a u8 of 1 prints as true.
    const char *want = "{\n"
                       "\t\"s\": \"text\",\n"
                       "\t\"b\": true,\n"
                       "\t\"i32\": -1,\n"
                       "\t\"d\": 1.500000,\n"
                       "\t\"n\": null,\n"
                       "\t\"t\": {\n"
                       "\t\t\"x\": 1,\n"
                       "\t\t\"arr\": [\n"
                       "\t\t\t\"e1\",\n"
                       "\t\t\t2\n"
                       "\t\t]\n"
                       "\t},\n"
                       "\t\"et\": {\n"
                       "\t\t\n"
                       "\t}\n"
                       "}";
    EXPECT_EQ(format(b.head(), true, 0), want);
    EXPECT_EQ(
        format(b.head(), true, -1),
        R"({"s":"text","b":true,"i32":-1,"d":1.500000,"n":null,"t":{"x":1,"arr":["e1",2]},"et":{}})");
}

TEST(BlobmsgJson, EmptyTablePrettyAndIndentStart)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    // Even with no members, pretty mode prints an indented empty line between the braces.
    EXPECT_EQ(format(b.head(), true, 0), "{\n\t\n}");
    EXPECT_EQ(format(b.head(), true, -1), "{}");
    blobmsg_add_u32(&b, "a", 1);
    // Starting indent 2: the opening brace gets no tabs, members get 3 and the closing brace 2.
    EXPECT_EQ(format(b.head(), true, 2), "{\n\t\t\t\"a\": 1\n\t\t}");
}

TEST(BlobmsgJson, DepthIsCappedAtSixteenTabs)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    void *c[20];
    // Twenty unnamed arrays, each opened inside the one before, closed innermost first.
    for (auto &cookie : c)
        cookie = blobmsg_open_array(&b, nullptr);
    for (int i = 19; i >= 0; i--)
        blobmsg_close_array(&b, c[i]);
    std::string out = format(b.head(), true, 0);
    size_t max_tabs = 0, run = 0;
    for (char ch : out) {
        // run counts consecutive tabs and any other character resets it, so max_tabs is the
        // deepest indent in the output.
        run = ch == '\t' ? run + 1 : 0;
        max_tabs = std::max(max_tabs, run);
    }
    // Members nest more than 20 levels deep, yet no line has more than 16 tabs.
    EXPECT_EQ(max_tabs, 16u);
}

TEST(BlobmsgJson, IntegerWidthsPrintSignedAndInt8AsBool)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blobmsg_add_u16(&b, "u16", 65535);
    blobmsg_add_u8(&b, "i8", 7);
    blobmsg_add_u8(&b, "zero", 0);
    blobmsg_add_u64(&b, "u64", 0xffffffffffffffffULL);
    // Integer widths print signed: 65535 as u16 and all-ones as u64 both give -1. INT8 prints as a
    // bool, with zero false.
    EXPECT_EQ(format(b.head(), true, -1), R"({"u16":-1,"i8":true,"zero":false,"u64":-1})");
}

TEST(BlobmsgJson, ListOfArrayAndSingleElement)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    void *a = blobmsg_open_array(&b, "arr");
    blobmsg_add_u32(&b, "named", 1);
    blobmsg_add_u32(&b, nullptr, 2);
    blobmsg_close_array(&b, a);
    blobmsg_add_string(&b, "", "anon");
    // The root's first child is the array field "arr".
    auto *arr = static_cast<blob_attr *>(blob_data(b.head()));
    // The name "named" was given to an array member but is not printed.
    EXPECT_EQ(format(arr, true, -1), "[1,2]");           // names inside arrays are not printed
    EXPECT_EQ(format(arr, false, -1), R"("arr":[1,2])"); // list=false: name and value
    CStr value(blobmsg_format_json_value(arr));
    EXPECT_STREQ(value.get(), "[1,2]");
    // a member with an empty name in a table is printed without a key
    EXPECT_EQ(format(b.head(), true, -1), R"({"arr":[1,2],"anon"})");
}

TEST(BlobmsgJson, InvalidMembersAreDropped)
{
    // table: "a"=u32 1, then an unterminated string "b"
    RawAttr raw(unhex("02 00 00 1c | 85 00 00 0c 00 01 61 00 00 00 00 01 |"
                      " 83 00 00 0a 00 01 62 00 78 79 00 00"));
    // The unterminated string "b" (raw length 10, no NUL in "xy") is dropped, but the comma after
    // "a":1 is still written.
    EXPECT_EQ(format(raw.attr(), true, -1), R"({"a":1,})");
}

TEST(BlobmsgJson, CustomFormatCallback)
{
    BlobBuf b;
    blob_buf_init(&b, 0);
    blobmsg_add_u32(&b, "a", 1);
    blobmsg_add_string(&b, "b", "x");
    // For INT32 fields the callback's text is inserted verbatim. Returning nullptr leaves the
    // field to normal formatting.
    auto cb = [](void *, blob_attr *attr) -> const char * {
        return blobmsg_type(attr) == BLOBMSG_TYPE_INT32 ? "\"custom\"" : nullptr;
    };
    CStr s(blobmsg_format_json_with_cb(b.head(), true, cb, nullptr, -1));
    EXPECT_STREQ(s.get(), R"({"a":"custom","b":"x"})");
}
