/*
 * Names on ubus that more than one program of ours uses: the Modbus alarm
 * service that regwatch serves (and the test stand-in tools/modbus_data) and
 * alarmcast's Modbus poller calls. For C and C++ alike.
 */
#ifndef DAEMONKIT_UBUS_NAMES_H
#define DAEMONKIT_UBUS_NAMES_H

/* The object (and its type) of the Modbus alarm service. */
#define MODBUS_DATA_OBJECT "modbus_data"
/* Its method that hands out the next alarm notification. */
#define MODBUS_NOTIFICATION_METHOD "modbus_notification"

#endif
