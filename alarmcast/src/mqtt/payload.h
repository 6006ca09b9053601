// The uplink's payloads, JSON on one line each.
//
// <prefix>/alert, QoS 1, one per alert handed to the spool:
//   {"seq":17,"run":"5f0c...","client_id":"rtu-7","kind":"alert","test":false,
//    "source":"iec","received":1709301909123,"text":"Timestamp: ...",
//    "recipients":["0123456789"],
//    "point":{"type":"M_SP_NA_1","address":100,"value":1,"rule":"q1","status":"Closed"}}
// An IEC point adds what the publisher told of it, each only when told:
//   "station":"rtu1","common_address":7,"quality":{"Invalid":true,...},
//   "invalid":true,"not_topical":true,"time":"2026-12-17T09:48:37.123Z",
//   "time_invalid":false,"summer_time":false
// (the quality object as the publisher sent it; "time" is the station's own
// time tag of the event, beside "received", alarmcast's).
// A link alert (kind "link") has no point but
//   "link":{"station":"rtu1","rule":"rtu1_lost","state":"lost","reason":"t1"}
// ("state" lost or restored; "reason" when the publisher gave one).
// A Modbus point is {"device":..,"register":..,"value":"85","status":"High"};
// a digest has "alerts" (how many it stands for) and no point; a silence
// alert names the source that fell silent or came back. An alert sent with
// a reference has "ref"; an escalation ("kind":"escalation") has "ref" and
// "step" (from 1), an acknowledgement ("kind":"acknowledgement") "ref" and
// "by" (the number that replied, or the name given over ubus), with the
// recipients it was told to.
//
// <prefix>/status, retained: {"state":"online",...,"status":{the status reply}}
// while connected; the last will and a clean stop leave {"state":"offline",...}.
#pragma once

#include "spool/alert_tap.h"

#include <cstdint>
#include <string>
#include <string_view>

// The identity every payload carries: which router, which run of the daemon
// (a random id made at start; seq counts from 1 within it).
struct PayloadIdentity {
    std::string client_id;
    std::string run;
};

std::string alert_payload(const AlertNote &note, uint64_t seq, const PayloadIdentity &identity);
// The same in two steps: everything but the number (formatted on the alert
// path's thread), then the number put in front (under the uplink's lock).
std::string alert_payload_body(const AlertNote &note, const PayloadIdentity &identity);
std::string with_seq(uint64_t seq, const std::string &body);

// `status_json` is a JSON object (empty: left out).
std::string status_payload(bool online, const PayloadIdentity &identity, int64_t time_ms,
                           std::string_view status_json);

// A new run id: 16 hexadecimal digits from the kernel's random source.
std::string make_run_id();

const char *alert_kind_name(AlertKind kind);
const char *alert_source_name(AlertSource source);
