// SMS spool writer: one spool file for one recipient of an alert, and the
// recipients a file can be written for. The pacing (100 ms after each file) and the
// retries belong to the alert writer thread (alert_writer.h).
#pragma once

#include "recipients.h"

#include <cstddef>
#include <string>

// Size of the alert text buffers of both paths: a longer text is cut at 1079
// characters, the cut that doc/alarmcast.md promises operators (about seven
// concatenated SMS parts, more than any alert a rule or a Modbus
// notification yields).
constexpr unsigned kAlertTextSize = 1080;

// False for a recipient that would break the spool file's header (a CR or
// LF); the caller reports and skips it.
bool recipient_usable(const char *recipient);

// Prints the line that reports a skipped recipient.
void report_skipped_recipient();

// Calls fn(recipient) for each usable recipient of `recipients`, in order;
// the others are reported and skipped.
template <typename Fn> void for_each_usable(const Recipients &recipients, Fn fn)
{
    for (const std::string &recipient : recipients) {
        if (recipient_usable(recipient.c_str()))
            fn(recipient.c_str());
        else
            report_skipped_recipient();
    }
}

// The same over the items of `list` (split_recipients); a null list has
// none.
template <typename Fn> void for_each_recipient(const char *list, Fn fn)
{
    for_each_usable(split_recipients(list ? list : ""), fn);
}

enum class SpoolResult {
    written,    // the file is complete under its final name
    failed,     // the spool cannot take it now (errno in `error`); try again later
    unwritable, // this file can never be written (its name does not fit)
};

// Writes "To: <recipient>\n\n<alert_text>" for one recipient. The file is made
// under a hidden name that cannot be guessed (the SMS daemon skips names
// beginning with a dot), written, closed, and then linked to its final name
// path_prefix + decimal milliseconds of now_ms(), the first such name that is
// free: an existing file is never replaced; that name goes to `file_name`
// when given. Prints nothing. Safe to call from several threads at once.
SpoolResult write_spool_file(const char *path_prefix, const char *recipient, const char *alert_text,
                             int &error, std::string *file_name = nullptr);

// True for a recipient the writer skips: one with a CR or LF, which would end
// the "To:" line early (the configuration audit warns of it).
inline bool recipient_will_be_skipped(const char *recipient)
{
    return !recipient_usable(recipient);
}
