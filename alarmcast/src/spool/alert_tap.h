// What an alert path tells an observer besides the spool: one note per alert
// handed to the spool writer, with the recipients that get it now. The MQTT
// uplink (mqtt/mqtt_uplink.h) is the observer in the daemon, a recorder in
// tests. A tap must never wait: it is called on the alert paths' threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An escalation is an open alert sent to its next step's recipients; an
// acknowledgement tells who acknowledged an alert (no SMS of its own may
// carry the note: one from the router's side tells the tap alone). A link
// alert tells of a station's link lost or restored.
enum class AlertKind : uint8_t { alert, digest, silence, escalation, acknowledgement, link, count };
enum class AlertSource : uint8_t { iec, modbus, count };

// The point an alert is about; which fields are set depends on the source.
struct AlertPoint {
    // IEC path
    std::string type_id;
    int address = 0;
    int value = 0;
    std::string rule;
    // What the publisher told of the point, where it did (empty, -1: not)
    std::string station;
    int common_address = -1;
    std::string quality; // its quality object as JSON
    bool invalid = false;
    bool not_topical = false;
    std::string time;        // the station's time tag of the event
    std::string link_reason; // link alerts: why the publisher says the link went down
    int time_invalid = -1;
    int summer_time = -1;
    // Modbus path
    std::string device;
    std::string register_name;
    std::string modbus_value; // as the notification gives it
    // Both: the status text shown in the SMS (IEC: the rule's text for the
    // value; Modbus: Alarm_Status)
    std::string status;
};

struct AlertNote {
    AlertKind kind = AlertKind::alert;
    AlertSource source = AlertSource::iec; // digests: of the recipient's newest held alert
    bool test = false;                     // queued by the method test_alert
    std::string text;                      // the SMS text
    std::vector<std::string> recipients;   // those whose spool files were queued
    int64_t received_ms = 0;               // when alarmcast received the event (wall clock)
    AlertPoint point;                      // alerts only
    uint64_t alerts = 1;                   // digests: the held alerts it stands for
    uint32_t ref = 0;                      // the reference a reply acknowledges with; 0: none
    std::size_t step = 0;                  // escalations: the step, from 1
    std::string by; // acknowledgements: the number or the name given over ubus
};

class AlertTap
{
  public:
    virtual ~AlertTap() = default;
    // Takes a copy of what it keeps; returns at once.
    virtual void alert_handed_over(const AlertNote &note) = 0;
};
