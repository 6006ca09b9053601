// The hand-over of one alert to the spool writer through the flood guard.
#pragma once

#include "protection/flood_guard.h"
#include "spool/alert_queue.h"

#include <cstddef>

// Queues `alert_text` into `sink` for the recipients of `recipient_list` that
// the guard lets through now (one alert each, in list order); the others are
// held for a digest or suppressed. Returns the alerts queued.
std::size_t write_guarded(FloodGuard &guard, const GuardedAlert &alert, const AlertSink &sink,
                          const char *path_prefix, const char *recipient_list,
                          const char *alert_text);
