/*
 * Builds the JSON text of a Notification: build_notification lays the five members out in a fixed
 * order and passes every key and value through append_json_string, which adds the quotes and
 * escapes.
 */
#include "notification.h"

#include <cstdio>

namespace regwatch
{

void append_json_string(std::string &out, std::string_view text)
{
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                out += escaped;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

std::string build_notification(const Notification &n)
{
    struct Member {
        const char *key;
        const std::string &text;
    };
    const Member members[] = {
        {"Device_ID", n.device},
        {"Notification_Recipient", n.recipients},
        {"Register_Name", n.register_name},
        {"Value", n.value},
        {"Alarm_Status", n.status},
    };
    std::string json = "{";
    for (const Member &member : members) {
        // A size above 1 means a member already follows the opening brace, so the separator goes
        // only between members.
        if (json.size() > 1)
            json += ", ";
        append_json_string(json, member.key);
        json += ": ";
        append_json_string(json, member.text);
    }
    json += "}";
    return json;
}

} // namespace regwatch
