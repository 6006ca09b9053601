// The notification that alarmcast's Modbus path reads: a JSON object with
// the five members it turns into an SMS.
#pragma once

#include <string>
#include <string_view>

namespace regwatch
{

struct Notification {
    std::string device;        // "Device_ID"
    std::string recipients;    // "Notification_Recipient"
    std::string register_name; // "Register_Name"
    std::string value;         // "Value"
    std::string status;        // "Alarm_Status"
};

// The JSON text of `n`: one object with the five members as strings, in the
// order above. Any bytes are allowed in the texts: quotes, backslashes and
// control characters are escaped, other bytes are copied.
std::string build_notification(const Notification &n);

// Appends `text` as a JSON string literal (with its quotes) to `out`.
void append_json_string(std::string &out, std::string_view text);

} // namespace regwatch
