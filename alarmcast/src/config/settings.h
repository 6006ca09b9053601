// Fixed endpoints of the daemon. Production uses the built-in values; the
// environment may override them for tests and demos.
#pragma once

#include <cstdint>

// ZeroMQ endpoint of the IEC data publisher when the configuration names
// none (option iec_endpoint): $ALARMCAST_ZMQ_ENDPOINT, or
// "tcp://127.0.0.1:5563".
const char *iec_publisher_endpoint();

// How long no IEC publisher may be connected before one line says so (at
// the start, and after a lost connection): $ALARMCAST_PUBLISHER_GRACE_MS
// milliseconds, or a minute.
int64_t iec_publisher_grace_ms();

// Spool path prefix of the Modbus path, and of the IEC path when no SMS
// target names one: $ALARMCAST_SPOOL_PREFIX, or
// "/var/spool/sms/outgoing/send_sms".
const char *default_spool_prefix();

// Milliseconds of the minute that escalate_after counts in:
// $ALARMCAST_MINUTE_MS (a whole number from 1 to 60000), or 60000. Tests
// and demos shorten it.
int64_t escalation_minute_ms();
