// The wirepost program: options, start-up, the event loop and the end.
#pragma once

// Runs the daemon (daemonkit/daemon_main.h); returns the exit status: 0
// after the event loop ended, 255 when ubus cannot be reached. `-h` and
// option errors end the process inside (statuses 0 and 1).
int run_wirepost(int argc, char **argv);
