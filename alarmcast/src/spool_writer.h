// SMS spool writer: one spool file per recipient of an alert.
#pragma once

// Size of the alert text buffers of both callers (at most 1079 characters).
constexpr unsigned kAlertTextSize = 1080;

// Writes one file per recipient of `recipient_list` (numbers separated by
// ","; empty items are skipped, blanks stay part of a number) into the spool
// named by `path_prefix`, each holding "To: <recipient>\n\n<alert_text>", and
// pauses 100 ms after each. Files appear complete under their final name
// prefix + decimal milliseconds, which never replaces an existing file.
// Failures are reported on standard output ("Error!"); nothing is returned.
// Safe to call from several threads at once. Null texts count as empty.
void write_sms_files(const char *path_prefix, const char *recipient_list, const char *alert_text);

// True for a recipient write_sms_files skips: one with a CR or LF, which
// would end the "To:" line early.
bool recipient_will_be_skipped(const char *recipient);
