// Admission: the one hand-over of an alert from its path (rule matching, the
// Modbus poller, the silence watchdog) to the spool queue, through the flood
// guard when flood protection is on.
#pragma once

#include "protection/flood_guard.h"
#include "spool/alert_queue.h"

#include <cstddef>

// Queues `alert_text` into `sink` for the recipients of `recipient_list`, in
// list order: for every one of them when `guard` is null (no flood
// protection), else for those the guard lets through now; the others are
// held for a digest or suppressed. The sink's tap hears of the alert with
// the recipients queued (`note`: see hand_over in spool/alert_queue.h).
// Recipient groups ("@oncall") are expanded when the sink has them. Returns
// the alerts queued.
std::size_t admit_alert(FloodGuard *guard, const GuardedAlert &alert, const AlertSink &sink,
                        const char *path_prefix, const char *recipient_list, const char *alert_text,
                        AlertNote *note = nullptr);
// The same for recipients split already (groups expanded).
std::size_t admit_alert(FloodGuard *guard, const GuardedAlert &alert, const AlertSink &sink,
                        const char *path_prefix, Recipients recipients, const char *alert_text,
                        AlertNote *note = nullptr);
