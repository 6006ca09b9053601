// The uplink's JSON: texts as they arrive (any bytes) become valid JSON, and
// each kind of alert carries the members a consumer relies on.
#include "mqtt/json_writer.h"
#include "mqtt/payload.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <memory>
#include <string>

namespace
{

// Deleter that drops the json-c reference, so Json owns the whole parsed tree and frees it on
// scope exit.
struct JsonPut {
    void operator()(json_object *object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

// Parses strictly (as a consumer would); null when it is no JSON.
Json parse(const std::string &text)
{
    json_tokener *tokener = json_tokener_new();
    // Strict parsing plus UTF-8 validation rejects what a lenient parser would accept, so a
    // passing test proves consumers can read the output.
    json_tokener_set_flags(tokener, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    json_object *object =
        json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size()));
    // Anything but success, an input that stops mid-value included, counts as no JSON.
    const bool complete = json_tokener_get_error(tokener) == json_tokener_success;
    json_tokener_free(tokener);
    if (!complete) {
        // Releases whatever partial object the tokener may have built before returning null.
        json_object_put(object);
        return nullptr;
    }
    return Json(object);
}

// Returns a borrowed pointer owned by object; null when the member is missing or is JSON null.
json_object *member(json_object *object, const char *name)
{
    json_object *value = nullptr;
    json_object_object_get_ex(object, name, &value);
    return value;
}

std::string text_of(json_object *object, const char *name)
{
    json_object *value = member(object, name);
    // json_object_get_string also renders numbers and booleans as their JSON text, so "17" and
    // "true" compare as strings.
    return value ? json_object_get_string(value) : "<missing>";
}

TEST(MqttJson, TextsAreEscapedAndMadeUtf8)
{
    struct Row {
        const char *what;
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"plain", "Breaker Q1 closed", R"("Breaker Q1 closed")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"line breaks and tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
        {"other control characters", std::string("a\x01\x1f\x7f", 4), R"("a\u0001\u001f\u007f")"},
        {"zero byte", std::string("a\0b", 3), R"("a\u0000b")"},
        {"two-byte UTF-8 kept",
         "Schalter \xC3\xB6"
         "ffnet",
         "\"Schalter \xC3\xB6"
         "ffnet\""},
        {"four-byte UTF-8 kept", "\xF0\x9F\x94\xA5", "\"\xF0\x9F\x94\xA5\""},
        {"Latin-1 byte replaced",
         "Schalter \xF6"
         "ffnet",
         "\"Schalter \xEF\xBF\xBD"
         "ffnet\""},
        {"overlong form replaced", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate replaced", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"cut sequence at the end", "ok\xE2\x82", "\"ok\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"above U+10FFFF replaced", "\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Row &row : rows) {
        std::string out;
        append_json_string(out, row.in);
        EXPECT_EQ(out, row.out) << row.what;
        // Wrapped in brackets so the string is checked as one element of a JSON document.
        EXPECT_TRUE(parse("[" + out + "]")) << row.what << ": " << out;
    }
}

TEST(MqttJson, WriterNestsContainers)
{
    JsonWriter json;
    // An empty name {} writes an array element without a key; each open must be matched by its
    // close before str().
    json.open_object().number("a", -1).open_array("b").text({}, "x").unsigned_number({}, 2);
    json.close_array().open_object("c").boolean("d", true).close_object().close_object();
    EXPECT_EQ(json.str(), R"({"a":-1,"b":["x",2],"c":{"d":true}})");
}

// Client id and run id that every payload below repeats.
const PayloadIdentity kIdentity{"rtu-7", "00112233aabbccdd"};

TEST(MqttPayload, IecAlert)
{
    AlertNote note;
    note.text = "Timestamp: 2024-03-01 14:05:09, Type Id: M_SP_NA_1, ... IO Status: Closed.";
    note.recipients = {"+111", "+222"};
    note.received_ms = 1709301909123;
    note.point.type_id = "M_SP_NA_1";
    note.point.address = -5;
    note.point.value = 1;
    note.point.rule = "breaker_q1";
    note.point.status = "Closed";
    // Source iec, kind alert and test false are what a fresh AlertNote carries, since this one
    // never sets them.
    const std::string payload = alert_payload(note, 17, kIdentity);
    // The payload has to stay on a single line.
    EXPECT_EQ(payload.find('\n'), std::string::npos);
    EXPECT_EQ(payload,
              R"({"seq":17,"run":"00112233aabbccdd","client_id":"rtu-7","kind":"alert",)"
              R"("test":false,"source":"iec","received":1709301909123,"text":)"
              R"("Timestamp: 2024-03-01 14:05:09, Type Id: M_SP_NA_1, ... IO Status: Closed.",)"
              R"("recipients":["+111","+222"],"point":{"type":"M_SP_NA_1","address":-5,)"
              R"("value":1,"rule":"breaker_q1","status":"Closed"}})");
}

// What the station told beyond the SMS text: its name and common address,
// the quality as sent and its own time tag of the event.
TEST(MqttPayload, IecAlertWithWhatTheStationTold)
{
    AlertNote note;
    note.text = "INVALID: Timestamp: 2024-03-01 14:05:09, ...";
    note.point.type_id = "M_SP_TB_1";
    note.point.address = 100;
    note.point.value = 0;
    note.point.rule = "q1";
    note.point.status = "Open";
    note.point.station = "rtu1";
    note.point.common_address = 7;
    // Quality is given as JSON text and comes out as a nested object rather than a quoted string;
    // the 0 and 1 flags come out as false and true, and status stays last in the point.
    note.point.quality = R"({"Invalid":true,"NotTopical":false})";
    note.point.invalid = true;
    note.point.time = "2026-12-17T09:48:37.123Z";
    note.point.time_invalid = 0;
    note.point.summer_time = 1;
    const std::string payload = alert_payload(note, 1, kIdentity);
    EXPECT_NE(payload.find(R"("point":{"type":"M_SP_TB_1","address":100,"value":0,"rule":"q1",)"
                           R"("station":"rtu1","common_address":7,)"
                           R"("quality":{"Invalid":true,"NotTopical":false},"invalid":true,)"
                           R"("time":"2026-12-17T09:48:37.123Z","time_invalid":false,)"
                           R"("summer_time":true,"status":"Open"}})"),
              std::string::npos)
        << payload;
    EXPECT_TRUE(parse(payload));
}

TEST(MqttPayload, LinkAlert)
{
    AlertNote note;
    note.kind = AlertKind::link;
    note.text = "Timestamp: 2024-03-01 14:05:09, Station: rtu1, Link Status: lost for 1 minute.";
    note.point.station = "rtu1";
    note.point.rule = "rtu1_link";
    note.point.status = "lost";
    note.point.link_reason = "t1";
    // A link alert carries a "link" object in place of "point", with the status written as
    // "state".
    const std::string payload = alert_payload(note, 2, kIdentity);
    EXPECT_NE(payload.find(R"("kind":"link",)"), std::string::npos) << payload;
    EXPECT_NE(payload.find(R"("link":{"station":"rtu1","rule":"rtu1_link","state":"lost",)"
                           R"("reason":"t1"}})"),
              std::string::npos)
        << payload;
    EXPECT_EQ(payload.find("\"point\""), std::string::npos);
    EXPECT_TRUE(parse(payload));
}

TEST(MqttPayload, ModbusDigestAndSilence)
{
    AlertNote modbus;
    modbus.source = AlertSource::modbus;
    modbus.test = true;
    modbus.text = "Device Id: PLC-1";
    modbus.recipients = {"+333"};
    modbus.point.device = "PLC-1";
    modbus.point.register_name = "Temperature";
    modbus.point.modbus_value = "85";
    modbus.point.status = "High";
    // Modbus point members are named device, register, value and status; the value stays text, and
    // "test" is true.
    Json parsed = parse(alert_payload(modbus, 1, kIdentity));
    ASSERT_TRUE(parsed);
    json_object *point = member(parsed.get(), "point");
    ASSERT_TRUE(point);
    EXPECT_EQ(text_of(point, "device"), "PLC-1");
    EXPECT_EQ(text_of(point, "register"), "Temperature");
    EXPECT_EQ(text_of(point, "value"), "85");
    EXPECT_EQ(text_of(point, "status"), "High");
    EXPECT_EQ(text_of(parsed.get(), "source"), "modbus");
    EXPECT_EQ(text_of(parsed.get(), "test"), "true");

    AlertNote digest;
    digest.kind = AlertKind::digest;
    digest.text = "Digest: 37 alerts";
    digest.recipients = {"+111"};
    digest.alerts = 37;
    // A digest carries its count as "alerts" and has neither point nor source.
    parsed = parse(alert_payload(digest, 2, kIdentity));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(text_of(parsed.get(), "kind"), "digest");
    EXPECT_EQ(text_of(parsed.get(), "alerts"), "37");
    EXPECT_EQ(member(parsed.get(), "point"), nullptr);
    EXPECT_EQ(member(parsed.get(), "source"), nullptr);

    AlertNote silence;
    silence.kind = AlertKind::silence;
    silence.source = AlertSource::modbus;
    silence.text = "alarmcast: no Modbus service for 10 minutes";
    // A silence alert keeps its source but has no point.
    parsed = parse(alert_payload(silence, 3, kIdentity));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(text_of(parsed.get(), "kind"), "silence");
    EXPECT_EQ(text_of(parsed.get(), "source"), "modbus");
    EXPECT_EQ(member(parsed.get(), "point"), nullptr);
}

// Acknowledgement by reply: the reference on the alert, and escalations and
// acknowledgements as messages of their own.
TEST(MqttPayload, ReferenceEscalationAndAcknowledgement)
{
    AlertNote alert;
    alert.text = "Breaker open. Ack: 17";
    alert.recipients = {"+111"};
    alert.ref = 17;
    // A plain alert with a reference keeps its point and gains "ref" but no "step".
    Json parsed = parse(alert_payload(alert, 1, kIdentity));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(text_of(parsed.get(), "ref"), "17");
    EXPECT_NE(member(parsed.get(), "point"), nullptr);
    EXPECT_EQ(member(parsed.get(), "step"), nullptr);

    AlertNote escalation;
    escalation.kind = AlertKind::escalation;
    escalation.text = "Escalation 2: Breaker open. Ack: 17";
    escalation.recipients = {"+333"};
    escalation.ref = 17;
    escalation.step = 2;
    // An escalation carries ref and step but no point and no "by".
    parsed = parse(alert_payload(escalation, 2, kIdentity));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(text_of(parsed.get(), "kind"), "escalation");
    EXPECT_EQ(text_of(parsed.get(), "ref"), "17");
    EXPECT_EQ(text_of(parsed.get(), "step"), "2");
    EXPECT_EQ(member(parsed.get(), "point"), nullptr);
    EXPECT_EQ(member(parsed.get(), "by"), nullptr);

    AlertNote ack;
    ack.kind = AlertKind::acknowledgement;
    ack.text = "Alert 17 acknowledged by +111.";
    ack.ref = 17;
    ack.by = "+111";
    // An acknowledgement names who acknowledged it under "by". Its recipients member is written as
    // an empty array.
    parsed = parse(alert_payload(ack, 3, kIdentity));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(text_of(parsed.get(), "kind"), "acknowledgement");
    EXPECT_EQ(text_of(parsed.get(), "by"), "+111");
    EXPECT_EQ(text_of(parsed.get(), "ref"), "17");
    EXPECT_EQ(member(parsed.get(), "step"), nullptr);
    EXPECT_EQ(json_object_array_length(member(parsed.get(), "recipients")), 0u);
}

TEST(MqttPayload, StatusAndLastWill)
{
    // The status object is embedded as raw JSON. An empty status text, as in the offline case,
    // leaves the "status" member out.
    EXPECT_EQ(status_payload(true, kIdentity, 5, R"({"uptime":3})"),
              R"({"state":"online","client_id":"rtu-7","run":"00112233aabbccdd","time":5,)"
              R"("status":{"uptime":3}})");
    EXPECT_EQ(status_payload(false, kIdentity, 6, {}),
              R"({"state":"offline","client_id":"rtu-7","run":"00112233aabbccdd","time":6})");
}

TEST(MqttPayload, RunIdsDiffer)
{
    // Sixteen lowercase hex digits, and two calls give different ids.
    const std::string first = make_run_id();
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, make_run_id());
}

} // namespace
