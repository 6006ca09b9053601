/*
 * Writes each queued alert through the spool writer front to back, popping it even when the write
 * fails, and reports whether all were written.
 */
#include "test_support.h"

#include "spool/spool_writer.h"

bool TestQueue::write_all()
{
    bool all = true;
    while (const QueuedAlert *alert = queue.front()) {
        int error = 0;
        all = write_spool_file(alert->path_prefix, alert->recipient, alert->text, error) ==
                  SpoolResult::written &&
              all;
        queue.pop();
    }
    return all;
}
