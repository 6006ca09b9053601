// Modbus notification poller: a uloop timer on the main thread that calls
// modbus_data / modbus_notification over ubus and turns each notification
// into SMS files.
#pragma once

#include "alert_queue.h"

extern "C" {
#include <libubus.h>
}

// Keeps `ctx` for every lookup and call, takes over its connection-lost
// handling (reconnect once a second) and arms the poll timer for 1 ms.
// Notifications become alerts in `sink` (origin modbus). The next poll
// follows only once the previous notification's alerts are all written: the
// service keeps what alarmcast cannot write yet.
void start_modbus_poller(ubus_context *ctx, const AlertSink &sink);

// Ends the poller's use of the event loop (its timers and its descriptor);
// the call that may still wait is given up.
void stop_modbus_poller();

// One firing of the poll timer: looks modbus_data up and calls
// modbus_notification. The call waits without a time limit for its reply in
// the event loop; the next poll follows 1 ms after the reply (1000 ms after a
// failed lookup). A call whose service has left the bus is given up.
void poll_modbus_notification(uloop_timeout *timer);

// Data handler of the call: reads the reply attribute "message".
void handle_modbus_reply(ubus_request *request, int type, blob_attr *message);

// Handles one notification text: prints it, builds the alert text from the
// members "Device_ID", "Register_Name", "Value" and "Alarm_Status" and queues
// one alert per number of "Notification_Recipient" into `sink`. A text that
// is not a JSON object is printed, counted as malformed and dropped.
void handle_modbus_notification(const AlertSink &sink, const char *text);
