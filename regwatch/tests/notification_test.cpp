// The notification text: exactly the members alarmcast reads, valid JSON
// whatever the configured texts hold.
#include "notification.h"

#include <gtest/gtest.h>

#include <json-c/json.h>

namespace
{

using namespace regwatch;

// The expected text fixes the member order and the spacing after each colon and comma, so
// reordering members or changing separators fails here even when the JSON still parses.
TEST(Notification, TheFiveMembersInOrder)
{
    EXPECT_EQ(build_notification({"PLC-1", "+111,+222", "Temperature", "85", "High"}),
              R"({"Device_ID": "PLC-1", "Notification_Recipient": "+111,+222", )"
              R"("Register_Name": "Temperature", "Value": "85", "Alarm_Status": "High"})");
}

TEST(Notification, TextsAreEscaped)
{
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"two\nlines\r\t", R"("two\nlines\r\t")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {"Temperatur \xc3\xbc"
         "ber 80 \xc2\xb0"
         "C",
         "\"Temperatur \xc3\xbc"
         "ber 80 \xc2\xb0"
         "C\""},
    };
    for (const Case &c : cases) {
        std::string out;
        append_json_string(out, c.text);
        EXPECT_EQ(out, c.literal);
    }
}

TEST(Notification, RoundTripsThroughJsonC)
{
    // The status holds an embedded NUL (length 3), so the round trip passes only if escaping keeps
    // it and the read below uses the reported length instead of stopping at the NUL.
    const Notification n{"dev \"1\"", "+1,\n+2", "a\\b", "-3.5", std::string("x\0y", 3)};
    const std::string text = build_notification(n);
    json_object *doc = json_tokener_parse(text.c_str());
    ASSERT_TRUE(json_object_is_type(doc, json_type_object)) << text;
    const std::pair<const char *, std::string> members[] = {
        {"Device_ID", n.device},
        {"Notification_Recipient", n.recipients},
        {"Register_Name", n.register_name},
        {"Value", n.value},
        {"Alarm_Status", n.status},
    };
    for (const auto &[key, expected] : members) {
        json_object *member = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(doc, key, &member)) << key;
        EXPECT_EQ(std::string(json_object_get_string(member),
                              static_cast<std::size_t>(json_object_get_string_len(member))),
                  expected)
            << key;
    }
    // json_tokener_parse hands back a reference that json_object_put releases.
    json_object_put(doc);
}

} // namespace
