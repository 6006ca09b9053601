/*
 * Builds the uplink's JSON payloads with JsonWriter. An alert body always opens with "run", then
 * follows a fixed member order in which the note's kind decides whether point, link, alerts, step
 * or by follow, and a nonzero ref is added for any kind. alert_payload_body and with_seq split the
 * work so the body is formatted once and the sequence number is spliced in front later;
 * alert_payload does both at once. Kind and source names come from tables indexed by the enum
 * value, checked at compile time against count, and make_run_id makes the run id the identity
 * carries.
 */
#include "mqtt/payload.h"

#include "mqtt/json_writer.h"

#include <cstdio>
#include <sys/random.h>
#include <time.h>

namespace
{

constexpr const char *kKindNames[] = {"alert",      "digest",          "silence",
                                      "escalation", "acknowledgement", "link"};
// An AlertKind added without a name here fails the build, so every enumerator below count has a
// name for alert_kind_name.
static_assert(sizeof kKindNames / sizeof kKindNames[0] ==
              static_cast<std::size_t>(AlertKind::count));
constexpr const char *kSourceNames[] = {"iec", "modbus"};
static_assert(sizeof kSourceNames / sizeof kSourceNames[0] ==
              static_cast<std::size_t>(AlertSource::count));

// What an IEC publisher told beyond type, address and value: each member
// only when the publisher gave it, so that the alert of a publisher that
// tells nothing more stays as it was.
void write_iec_details(JsonWriter &json, const AlertPoint &point)
{
    if (!point.station.empty())
        json.text("station", point.station);
    // Negative means the publisher gave no common address; zero and above are written.
    if (point.common_address >= 0)
        json.number("common_address", point.common_address);
    if (!point.quality.empty())
        json.raw("quality", point.quality);
    if (point.invalid)
        json.boolean("invalid", true);
    if (point.not_topical)
        json.boolean("not_topical", true);
    if (!point.time.empty())
        json.text("time", point.time);
    // time_invalid and summer_time have three states: negative leaves the member out, 1 writes
    // true, any other non-negative value writes false.
    if (point.time_invalid >= 0)
        json.boolean("time_invalid", point.time_invalid == 1);
    if (point.summer_time >= 0)
        json.boolean("summer_time", point.summer_time == 1);
}

void write_point(JsonWriter &json, const AlertNote &note)
{
    const AlertPoint &point = note.point;
    json.open_object("point");
    // IEC writes "value" as a JSON number and Modbus writes it as text, so the member's JSON type
    // depends on the source.
    if (note.source == AlertSource::iec) {
        json.text("type", point.type_id).number("address", point.address);
        json.number("value", point.value).text("rule", point.rule);
        write_iec_details(json, point);
    } else {
        json.text("device", point.device).text("register", point.register_name);
        json.text("value", point.modbus_value);
    }
    // Both sources end with "status", then the point object is closed.
    json.text("status", point.status).close_object();
}

// A link alert: "link":{"station":"rtu1","rule":"rtu_lost","state":"lost","reason":"t1"}.
void write_link(JsonWriter &json, const AlertPoint &point)
{
    // The link's "state" is taken from point.status ("lost" or "restored").
    json.open_object("link").text("station", point.station).text("rule", point.rule);
    json.text("state", point.status);
    if (!point.link_reason.empty())
        json.text("reason", point.link_reason);
    json.close_object();
}

} // namespace

const char *alert_kind_name(AlertKind kind)
{
    // No range check: kind must be an enumerator below AlertKind::count.
    return kKindNames[static_cast<int>(kind)];
}

const char *alert_source_name(AlertSource source)
{
    return kSourceNames[static_cast<int>(source)];
}

std::string alert_payload(const AlertNote &note, uint64_t seq, const PayloadIdentity &identity)
{
    return with_seq(seq, alert_payload_body(note, identity));
}

std::string with_seq(uint64_t seq, const std::string &body)
{
    // The body is an object whose first member follows its brace.
    std::string payload = "{\"seq\":" + std::to_string(seq) + ",";
    // Copies the body from index 1, dropping its opening brace: {"run":"ab",...} becomes
    // {"seq":17,"run":"ab",...}. The body must be an object with at least one member;
    // alert_payload_body always writes "run" first.
    payload.append(body, 1, std::string::npos);
    return payload;
}

std::string alert_payload_body(const AlertNote &note, const PayloadIdentity &identity)
{
    JsonWriter json;
    json.open_object().text("run", identity.run);
    json.text("client_id", identity.client_id).text("kind", alert_kind_name(note.kind));
    json.boolean("test", note.test);
    // Digests carry no "source" member.
    if (note.kind != AlertKind::digest)
        json.text("source", alert_source_name(note.source));
    json.number("received", note.received_ms).text("text", note.text);
    json.open_array("recipients");
    for (const std::string &recipient : note.recipients)
        json.text({}, recipient);
    json.close_array();
    // Only one of these kind checks can match, so each note gets at most one of point, link or
    // alerts.
    if (note.kind == AlertKind::alert)
        write_point(json, note);
    if (note.kind == AlertKind::link)
        write_link(json, note.point);
    if (note.kind == AlertKind::digest)
        json.unsigned_number("alerts", note.alerts);
    // A ref of 0 means no reference and leaves the member out.
    if (note.ref != 0)
        json.unsigned_number("ref", note.ref);
    if (note.kind == AlertKind::escalation)
        json.unsigned_number("step", note.step);
    if (note.kind == AlertKind::acknowledgement)
        json.text("by", note.by);
    json.close_object();
    return json.str();
}

std::string status_payload(bool online, const PayloadIdentity &identity, int64_t time_ms,
                           std::string_view status_json)
{
    JsonWriter json;
    json.open_object().text("state", online ? "online" : "offline");
    json.text("client_id", identity.client_id).text("run", identity.run);
    json.number("time", time_ms);
    // An empty status_json leaves "status" out, as for the offline payload.
    if (!status_json.empty())
        json.raw("status", status_json);
    json.close_object();
    return json.str();
}

std::string make_run_id()
{
    uint64_t bits = 0;
    // Without GRND_NONBLOCK the call could block until the kernel's pool is ready; an error or a
    // short read both take the time fallback, since only a full 8 bytes counts.
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        // Entropy not ready yet early at boot: the start time tells runs apart.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // Nanoseconds since the epoch: for example 1700000000 s gives about 1.7e18, well inside
        // uint64_t.
        bits = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    }
    // Sixteen hex digits plus the terminator; %016llx pads with zeros, so bits 255 gives
    // "00000000000000ff".
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}
