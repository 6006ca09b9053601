// The iecwatch program: options, start-up, the event loop and the end.
#pragma once

namespace iecwatch
{

// Runs the daemon and returns its exit status: 0 after SIGINT or SIGTERM,
// 1 when the publisher cannot bind or the ubus object cannot be registered,
// 255 without a ubus broker. -h and option errors end the process inside
// (statuses 0 and 1).
int run_iecwatch(int argc, char **argv);

} // namespace iecwatch
