// The payload of a published ASDU, parsed back with json-c as alarmcast
// parses it, and compared member by member with the documented form.
#include "payload.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace iecwatch;

// Splits the text on whitespace and reads each word as base-16 octets, so the double spaces in the
// cases only group fields. For example, "64 00 00 01" gives {0x64, 0x00, 0x00, 0x01}. A word that
// is not hex reads as 0, and the cast keeps only the low byte of a larger value.
std::vector<uint8_t> octets(const std::string &hex)
{
    std::istringstream words(hex);
    std::vector<uint8_t> out;
    std::string word;
    while (words >> word)
        out.push_back(static_cast<uint8_t>(std::strtoul(word.c_str(), nullptr, 16)));
    return out;
}

// Deleter that drops the reference json_tokener_parse returns. A failed parse leaves the Json
// null, unique_ptr then skips the deleter, and the tests check that with ASSERT_TRUE.
struct JsonFree {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonFree>;

// Parses the octets into a view and hands it to build_payload with sequence number 7. The station
// and 7 must match kHeader. The check is EXPECT_EQ, so a parse failure is reported but the payload
// is still built from the view.
std::string payload_of(const std::vector<uint8_t> &asdu, const std::string &station = "rtu1")
{
    CS104_ASDUView view;
    EXPECT_EQ(CS104_ASDUView_parse(&view, asdu.data(), static_cast<int>(asdu.size())),
              CS104_ASDU_OK);
    std::string out;
    build_payload(out, station, 7, view);
    return out;
}

// printf format for the members ahead of "ioas", without the outer braces. Callers wrap it in "{"
// and append the ioas array and "}". Every case compared against it must have the fixed values
// shown here, such as originator 0, common address 1, no test or negative flag, and no sequence
// form.
const char kHeader[] =
    R"("station": "rtu1", "seq": 7, "asdu": {"TypeId": "%s", "TypeNumber": %d, "COT": "%s", "CauseNumber": %d, "Test": false, "Negative": false, "OriginatorAddress": 0, "CommonAddress": 1, "Sequence": false})";

// snprintf cuts anything beyond 512 bytes. A cut header would not parse, and the test would fail
// as a bad expectation rather than as a wrong payload.
std::string header(const char *type, int number, const char *cause, int cause_number)
{
    char text[512];
    std::snprintf(text, sizeof text, kHeader, type, number, cause, cause_number);
    return text;
}

// Quality members of the point cases; kQds below adds Overflow and is used for measured values,
// step positions and bitstrings.
constexpr char kPointQuality[] =
    R"("Quality": {"Invalid": false, "NotTopical": false, "Substituted": false, "Blocked": false})";
constexpr char kQds[] =
    R"("Quality": {"Invalid": false, "NotTopical": false, "Substituted": false, "Blocked": false, "Overflow": false})";

} // namespace

// Each case is compared as parsed JSON, not as text, so member order and spacing in the payload
// are free. Only the members and their values must match.
TEST(Payload, EachTypeGivesItsDocumentedMembers)
{
    struct Case {
        const char *name;
        std::string hex;
        std::string expected;
    };
    // Copied into std::string so the raw literals can be joined with operator+, which two
    // character arrays cannot do.
    const std::string q = kPointQuality, qds = kQds;
    // The seven time octets shared by every case with a time tag. time_members is the text they
    // must produce.
    const char *time = "03 91 30 09 11 0c 1a";
    const std::string time_members =
        R"("Time": "2026-12-17T09:48:37.123Z", "TimeInvalid": false, "SummerTime": false)";
    const std::string qdp =
        R"("Quality": {"Invalid": false, "NotTopical": false, "Substituted": false, "Blocked": false, "ElapsedTimeInvalid": false})";
    // Worked numbers in the expectations: the normalized Raw -16384 gives -16384/32768 = -0.5, and
    // Raw 1 gives 1/32768 = 3.0517578125e-05. The last case shows that a cause with no name is
    // written as CAUSE_ followed by its number, here CAUSE_14 with CauseNumber 14.
    const Case cases[] = {
        {"spontaneous single point", "01 01 03 00 01 00  64 00 00 01",
         "{" + header("M_SP_NA_1", 1, "SPONTANEOUS", 3) +
             R"(, "ioas": [{"Address": 100, "Value": 1, )" + q + "}]}"},
        {"double point with time tag", std::string("1f 01 03 00 01 00  d1 07 00  02 ") + time,
         "{" + header("M_DP_TB_1", 31, "SPONTANEOUS", 3) +
             R"(, "ioas": [{"Address": 2001, "Value": 2, )" + q + ", " + time_members + "}]}"},
        {"interrogated float", "0d 01 14 00 01 00  a1 0f 00  00 00 ac 41 00",
         "{" + header("M_ME_NC_1", 13, "INTERROGATED_BY_STATION", 20) +
             R"(, "ioas": [{"Address": 4001, "Value": 21.5, )" + qds + "}]}"},
        {"normalized", "09 01 01 00 01 00  05 00 00  00 c0 00",
         "{" + header("M_ME_NA_1", 9, "PERIODIC", 1) +
             R"(, "ioas": [{"Address": 5, "Value": -0.5, "Raw": -16384, )" + qds + "}]}"},
        {"normalized without quality", "15 01 01 00 01 00  05 00 00  01 00",
         "{" + header("M_ME_ND_1", 21, "PERIODIC", 1) +
             R"(, "ioas": [{"Address": 5, "Value": 3.0517578125e-05, "Raw": 1}]}")"},
        {"step position", "05 01 03 00 01 00  06 00 00  c1 00",
         "{" + header("M_ST_NA_1", 5, "SPONTANEOUS", 3) +
             R"(, "ioas": [{"Address": 6, "Value": -63, )" + qds + R"(, "Transient": true}]})"},
        {"bitstring", "07 01 03 00 01 00  07 00 00  ff ff ff ff 00",
         "{" + header("M_BO_NA_1", 7, "SPONTANEOUS", 3) +
             R"(, "ioas": [{"Address": 7, "Value": 4294967295, )" + qds + "}]}"},
        {"integrated totals", "0f 01 25 00 01 00  08 00 00  2a 00 00 00 a3",
         "{" + header("M_IT_NA_1", 15, "REQUESTED_BY_GENERAL_COUNTER", 37) +
             R"(, "ioas": [{"Address": 8, "Value": 42, "Quality": {"Invalid": true, "Carry": true, "Adjusted": false}, "SequenceNumber": 3}]})"},
        {"end of initialisation", "46 01 04 00 01 00  00 00 00  00",
         "{" + header("M_EI_NA_1", 70, "INITIALIZED", 4) +
             R"(, "ioas": [{"Address": 0, "Value": 0, "ParameterChange": false}]})"},
        {"packed single points", "14 01 03 00 01 00  64 00 00  05 80 03 00 01",
         "{" + header("M_PS_NA_1", 20, "SPONTANEOUS", 3) +
             R"(, "ioas": [{"Address": 100, "Value": 32773, "Quality": {"Invalid": false, "NotTopical": false, "Substituted": false, "Blocked": false, "Overflow": true}, "ChangeDetection": 3}]})"},
        {"protection event", std::string("26 01 03 00 01 00  c8 00 00  0a e8 03 ") + time,
         "{" + header("M_EP_TD_1", 38, "SPONTANEOUS", 3) +
             R"(, "ioas": [{"Address": 200, "Value": 2, "Quality": {"Invalid": false, "NotTopical": false, "Substituted": false, "Blocked": false, "ElapsedTimeInvalid": true}, "ElapsedTime": 1000, )" +
             time_members + "}]}"},
        {"start events", std::string("27 01 03 00 01 00  c9 00 00  25 00 64 00 ") + time,
         "{" + header("M_EP_TE_1", 39, "SPONTANEOUS", 3) +
             R"(, "ioas": [{"Address": 201, "Value": 37, )" + qdp +
             R"(, "Start": {"General": true, "L1": false, "L2": true, "L3": false, "EarthCurrent": false, "Reverse": true}, "RelayDuration": 100, )" +
             time_members + "}]}"},
        {"output circuit", std::string("28 01 03 00 01 00  ca 00 00  0a 90 2c 01 ") + time,
         "{" + header("M_EP_TF_1", 40, "SPONTANEOUS", 3) +
             R"(, "ioas": [{"Address": 202, "Value": 10, "Quality": {"Invalid": true, "NotTopical": false, "Substituted": false, "Blocked": true, "ElapsedTimeInvalid": false}, "OutputCircuit": {"General": false, "L1": true, "L2": false, "L3": true}, "RelayOperatingTime": 300, )" +
             time_members + "}]}"},
        {"cause without a name", "01 01 0e 00 01 00  64 00 00 00",
         "{" + header("M_SP_NA_1", 1, "CAUSE_14", 14) +
             R"(, "ioas": [{"Address": 100, "Value": 0, )" + q + "}]}"},
    };
    // The case name is printed on every failure so the failing case is known. The ASSERTs end the
    // whole test at the first payload or expectation that does not parse, so later cases go
    // unchecked until it is mended.
    for (const Case &c : cases) {
        const std::string text = payload_of(octets(c.hex));
        Json got(json_tokener_parse(text.c_str()));
        Json want(json_tokener_parse(c.expected.c_str()));
        ASSERT_TRUE(got) << c.name << ": not JSON: " << text;
        ASSERT_TRUE(want) << c.name << ": bad expectation " << c.expected;
        EXPECT_TRUE(json_object_equal(got.get(), want.get()))
            << c.name << "\n got:  " << text << "\n want: " << c.expected;
    }
}

// Reads the members the way a consumer would, with json_object_object_get_ex, rather than
// comparing whole documents. This catches a missing or renamed member even where the rest of the
// payload is right.
TEST(Payload, WhatAlarmcastReadsIsThere)
{
    // Three single points in the sequence form, as alarmcast's subscriber
    // reads them: asdu.TypeId, asdu.COT, ioas[i].Address and .Value.
    const std::string text = payload_of(octets("01 83 03 07 02 01  e8 03 00  01 00 81"));
    Json doc(json_tokener_parse(text.c_str()));
    ASSERT_TRUE(doc) << text;
    json_object *asdu = nullptr, *member = nullptr, *ioas = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(doc.get(), "asdu", &asdu));
    ASSERT_TRUE(json_object_object_get_ex(asdu, "TypeId", &member));
    EXPECT_STREQ(json_object_get_string(member), "M_SP_NA_1");
    ASSERT_TRUE(json_object_object_get_ex(asdu, "COT", &member));
    EXPECT_STREQ(json_object_get_string(member), "SPONTANEOUS");
    ASSERT_TRUE(json_object_object_get_ex(asdu, "OriginatorAddress", &member));
    EXPECT_EQ(json_object_get_int(member), 7);
    ASSERT_TRUE(json_object_object_get_ex(asdu, "CommonAddress", &member));
    // 258 is 0x0102, the two-octet common address.
    EXPECT_EQ(json_object_get_int(member), 258);
    ASSERT_TRUE(json_object_object_get_ex(asdu, "Sequence", &member));
    EXPECT_TRUE(json_object_get_boolean(member));
    ASSERT_TRUE(json_object_object_get_ex(doc.get(), "ioas", &ioas));
    ASSERT_EQ(json_object_array_length(ioas), 3u);
    // Expected value of each of the three objects, by index.
    const int values[] = {1, 0, 1};
    for (int i = 0; i < 3; i++) {
        json_object *element = json_object_array_get_idx(ioas, static_cast<std::size_t>(i));
        ASSERT_TRUE(json_object_object_get_ex(element, "Address", &member));
        EXPECT_EQ(json_object_get_int(member), 1000 + i);
        ASSERT_TRUE(json_object_object_get_ex(element, "Value", &member));
        EXPECT_EQ(json_object_get_int(member), values[i]);
    }
}

// Checked by substring rather than by parsed JSON, because here the exact text matters. NaN and
// infinity have no JSON form and must become null. A time that is no real instant, such as month
// 13, 30 February, hour 24 or minute 60, must become null with TimeInvalid set. A tag flagged
// invalid on a real date keeps its date.
TEST(Payload, FloatsAndTimesThatJsonCannotCarry)
{
    struct Case {
        const char *name;
        const char *hex;
        const char *value; // the member texts as they must appear
    };
    // The trailing comma in "0.1," and "3.4028235e+38," proves the number ends there. It rules out
    // a longer text such as 0.100000001 passing the search. Summer-time tags are expected as local
    // time without the Z suffix.
    const Case cases[] = {
        {"NaN", "0d 01 03 00 01 00  01 00 00  00 00 c0 7f 00", R"("Value": null)"},
        {"infinity", "0d 01 03 00 01 00  01 00 00  00 00 80 7f 00", R"("Value": null)"},
        {"shortest float text", "0d 01 03 00 01 00  01 00 00  cd cc cc 3d 00", R"("Value": 0.1,)"},
        {"large float", "0d 01 03 00 01 00  01 00 00  ff ff 7f 7f 00",
         R"("Value": 3.4028235e+38,)"},
        {"month 0", "1e 01 03 00 01 00  01 00 00  01  00 00 00 00 01 00 1a",
         R"("Time": null, "TimeInvalid": true)"},
        {"month 13", "1e 01 03 00 01 00  01 00 00  01  00 00 00 00 01 0d 1a",
         R"("Time": null, "TimeInvalid": true)"},
        {"day 0", "1e 01 03 00 01 00  01 00 00  01  00 00 00 00 00 01 1a", R"("Time": null)"},
        {"hour 24", "1e 01 03 00 01 00  01 00 00  01  00 00 00 18 01 01 1a", R"("Time": null)"},
        {"year 99", "1e 01 03 00 01 00  01 00 00  01  5f ea 3b 17 1f 0c 63",
         R"("Time": "2099-12-31T23:59:59.999Z", "TimeInvalid": false)"},
        {"year 100", "1e 01 03 00 01 00  01 00 00  01  00 00 00 00 01 01 64",
         R"("Time": null, "TimeInvalid": true)"},
        {"year 127", "1e 01 03 00 01 00  01 00 00  01  00 00 00 00 01 01 7f", R"("Time": null)"},
        {"reserved bits are not the year", "1e 01 03 00 01 00  01 00 00  01  00 00 00 00 01 f1 9a",
         R"("Time": "2026-01-01T00:00:00.000Z")"},
        {"summer time: local time without a zone",
         "1e 01 03 00 01 00  01 00 00  01  10 27 1e 8a 01 07 1a",
         R"("Time": "2026-07-01T10:30:10.000", "TimeInvalid": false, "SummerTime": true)"},
        {"summer time on an impossible date",
         "1e 01 03 00 01 00  01 00 00  01  00 00 00 80 1f 02 1a",
         R"("Time": null, "TimeInvalid": true, "SummerTime": true)"},
        {"protection event, minute 60",
         "26 01 03 00 01 00  01 00 00  01 00 00  00 00 3c 00 01 01 1a",
         R"("Time": null, "TimeInvalid": true)"},
        {"30 February", "1e 01 03 00 01 00  01 00 00  01  00 00 00 00 1e 02 1a", R"("Time": null)"},
        {"29 February of a leap year", "1e 01 03 00 01 00  01 00 00  01  00 00 00 00 1d 02 1c",
         R"("Time": "2028-02-29T00:00:00.000Z")"},
        {"minute 60", "1e 01 03 00 01 00  01 00 00  01  00 00 3c 00 01 01 1a", R"("Time": null)"},
        {"second 60", "1e 01 03 00 01 00  01 00 00  01  60 ea 00 00 01 01 1a", R"("Time": null)"},
        {"largest milliseconds field", "1e 01 03 00 01 00  01 00 00  01  ff ff 00 00 01 01 1a",
         R"("Time": null)"},
        {"invalid tag", "1e 01 03 00 01 00  01 00 00  01  00 00 80 00 01 01 1a",
         R"("Time": "2026-01-01T00:00:00.000Z", "TimeInvalid": true, "SummerTime": false)"},
    };
    // EXPECT rather than ASSERT, so every case is reported in one run.
    for (const Case &c : cases) {
        const std::string text = payload_of(octets(c.hex));
        EXPECT_NE(text.find(c.value), std::string::npos) << c.name << ": " << text;
        // The whole payload must still parse, so a null member must not break the surrounding
        // JSON.
        Json doc(json_tokener_parse(text.c_str()));
        EXPECT_TRUE(doc) << c.name << ": not JSON: " << text;
    }
}

// A station name with a quote, a backslash and a control character must be escaped so that the
// payload parses. Reading it back through json-c must give the same six characters, so the
// escaping loses nothing.
TEST(Payload, TheStationNameIsEscaped)
{
    const std::string text =
        payload_of(octets("01 01 03 00 01 00  64 00 00 01"), std::string("a\"b\\c\x01", 6));
    Json doc(json_tokener_parse(text.c_str()));
    ASSERT_TRUE(doc) << text;
    json_object *station = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(doc.get(), "station", &station));
    // Compared as std::string with an explicit length of 6, so all six characters, including the
    // control character, are checked.
    EXPECT_EQ(std::string(json_object_get_string(station)), std::string("a\"b\\c\x01", 6));
}
