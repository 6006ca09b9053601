/*
 * Asks the flood guard which recipients may get this alert now, joins them into one
 * comma-separated list and queues the alert for that list in one push.
 */
#include "protection/guarded_writer.h"

#include "spool/spool_writer.h"

#include "daemonkit/console.h"

std::size_t write_guarded(FloodGuard &guard, const GuardedAlert &alert, const AlertSink &sink,
                          const char *path_prefix, const char *recipient_list,
                          const char *alert_text)
{
    const char *prefix = daemonkit::text_or_empty(path_prefix);
    std::string allowed;
    for (const std::string &recipient :
         guard.admit(alert, daemonkit::text_or_empty(recipient_list), prefix))
        allowed += (allowed.empty() ? "" : ",") + recipient;
    // Every recipient was held or suppressed, so nothing is queued.
    if (allowed.empty())
        return 0;
    return sink.queue.push_recipients(sink.origin, prefix, allowed.c_str(), alert_text);
}
