// SMS spool writer: one spool file for one recipient of an alert, and the
// splitting of a recipient list. The pacing (100 ms after each file) and the
// retries belong to the alert writer thread (alert_writer.h).
#pragma once

#include <cstddef>
#include <cstring>

// Size of the alert text buffers of both paths (at most 1079 characters).
constexpr unsigned kAlertTextSize = 1080;
// Working copy of a recipient list: at most its first 519 characters count.
constexpr std::size_t kRecipientListSize = 520;

// False for a recipient that would break the spool file's header (a CR or
// LF); the caller reports and skips it.
bool recipient_usable(const char *recipient);

// Prints the line that reports a skipped recipient.
void report_skipped_recipient();

// Calls fn(recipient) for each item of `list` (numbers separated by ",";
// empty items are skipped, blanks stay part of a number), in list order, over
// at most its first 519 characters. Unusable recipients are reported and
// skipped. A null list has no items.
template <typename Fn> void for_each_recipient(const char *list, Fn fn)
{
    char recipients[kRecipientListSize];
    std::strncpy(recipients, list ? list : "", sizeof recipients - 1);
    recipients[sizeof recipients - 1] = '\0';
    char *position = nullptr;
    for (char *recipient = strtok_r(recipients, ",", &position); recipient;
         recipient = strtok_r(nullptr, ",", &position)) {
        if (recipient_usable(recipient))
            fn(static_cast<const char *>(recipient));
        else
            report_skipped_recipient();
    }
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
// free: an existing file is never replaced. Prints nothing. Safe to call from
// several threads at once.
SpoolResult write_spool_file(const char *path_prefix, const char *recipient, const char *alert_text,
                             int &error);

// True for a recipient the writer skips: one with a CR or LF, which would end
// the "To:" line early (the configuration audit warns of it).
inline bool recipient_will_be_skipped(const char *recipient)
{
    return !recipient_usable(recipient);
}
