/*
 * Both admit_alert overloads end in one hand_over. The text-list form turns the list into
 * recipients, expanding groups when the sink has them and splitting it plainly otherwise, then
 * calls the split form. That form lets the flood guard, when there is one, cut the list down
 * before queuing.
 */
#include "protection/admission.h"

#include "recipient_groups.h"
#include "recipients.h"

#include <string>

#include "daemonkit/console.h"

std::size_t admit_alert(FloodGuard *guard, const GuardedAlert &alert, const AlertSink &sink,
                        const char *path_prefix, const char *recipient_list, const char *alert_text,
                        AlertNote *note)
{
    const char *list = daemonkit::text_or_empty(recipient_list);
    return admit_alert(guard, alert, sink, path_prefix,
                       sink.groups ? sink.groups->expand(list) : split_recipients(list), alert_text,
                       note);
}

std::size_t admit_alert(FloodGuard *guard, const GuardedAlert &alert, const AlertSink &sink,
                        const char *path_prefix, Recipients recipients, const char *alert_text,
                        AlertNote *note)
{
    const char *prefix = daemonkit::text_or_empty(path_prefix);
    if (guard)
        recipients = guard->admit(alert, std::move(recipients), prefix);
    // The view may lack a terminator, so it is copied to get a C string for hand_over.
    const std::string source(alert.source);
    return hand_over(sink, prefix, recipients, alert_text, note, source.c_str());
}
