#include "protection/admission.h"

#include "recipients.h"

#include <string>

#include "daemonkit/console.h"

std::size_t admit_alert(FloodGuard *guard, const GuardedAlert &alert, const AlertSink &sink,
                        const char *path_prefix, const char *recipient_list, const char *alert_text,
                        AlertNote *note)
{
    const char *prefix = daemonkit::text_or_empty(path_prefix);
    const char *list = daemonkit::text_or_empty(recipient_list);
    const Recipients recipients =
        guard ? guard->admit(alert, list, prefix) : split_recipients(list);
    const std::string source(alert.source);
    return hand_over(sink, prefix, recipients, alert_text, note, source.c_str());
}
