// Modbus notification poller: a uloop timer on the main thread that calls
// modbus_data / modbus_notification over ubus and turns each notification
// into SMS files.
#pragma once

extern "C" {
#include <libubus.h>
}

// Keeps `ctx` for every lookup and call, takes over its connection-lost
// handling (reconnect once a second) and arms the poll timer for 1 ms.
void start_modbus_poller(ubus_context *ctx);

// One firing of the poll timer: looks modbus_data up and calls
// modbus_notification. The call waits without a time limit for its reply in
// the event loop; the next poll follows 1 ms after the reply (1000 ms after a
// failed lookup). A call whose service has left the bus is given up.
void poll_modbus_notification(uloop_timeout *timer);

// Data handler of the call: reads the reply attribute "message".
void handle_modbus_reply(ubus_request *request, int type, blob_attr *message);

// Handles one notification text: prints it, builds the alert text from the
// members "Device_ID", "Register_Name", "Value" and "Alarm_Status" and writes
// one SMS file per number of "Notification_Recipient". A text that is not a
// JSON object is printed and dropped.
void handle_modbus_notification(const char *text);
