// The hand-over of one alert to the spool writer through the flood guard.
#pragma once

#include "flood_guard.h"

// Writes `alert_text` for the recipients of `recipient_list` that the guard
// lets through now (one file each, in list order, as write_sms_files does);
// the others are held for a digest or suppressed.
void write_guarded(FloodGuard &guard, const GuardedAlert &alert, const char *path_prefix,
                   const char *recipient_list, const char *alert_text);
