// regwatch's notification builder: the input is split at 0xff bytes into
// the five texts of a notification (device, recipients, register name,
// value, status; missing ones are empty), which come from the configuration
// and from decoded values. The JSON text must parse, as alarmcast parses it,
// into exactly those five strings.
#include "fuzz_support.h"

#include "notification.h"

#include <json-c/json.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string texts[5];
    std::size_t field = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xff) {
            if (++field == 5)
                break;
            continue;
        }
        texts[field].push_back(static_cast<char>(data[i]));
    }
    const regwatch::Notification n{texts[0], texts[1], texts[2], texts[3], texts[4]};
    const std::string json = regwatch::build_notification(n);

    json_tokener *tokener = json_tokener_new();
    json_object *doc = json_tokener_parse_ex(tokener, json.c_str(), static_cast<int>(json.size()));
    check(json_tokener_get_error(tokener) == json_tokener_success);
    check(json_object_is_type(doc, json_type_object));
    check(json_object_object_length(doc) == 5);
    const char *keys[] = {"Device_ID", "Notification_Recipient", "Register_Name", "Value",
                          "Alarm_Status"};
    for (int k = 0; k < 5; ++k) {
        json_object *member = nullptr;
        check(json_object_object_get_ex(doc, keys[k], &member));
        check(json_object_is_type(member, json_type_string));
        const std::string got(json_object_get_string(member),
                              static_cast<std::size_t>(json_object_get_string_len(member)));
        check(got == texts[k]);
    }
    json_object_put(doc);
    json_tokener_free(tokener);
    return 0;
}
