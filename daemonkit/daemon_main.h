// What every daemon's main does the same way: the standard options (-h,
// -p/--path), the configuration directory, the order of the start-up, the
// event loop with its one ubus connection, and the stop.
//
// A daemon is a class built on the kit like this (see doc/architecture.md):
//
//     class Daemon {
//       public:
//         // Loads the configuration from `options.config_path`, builds and
//         // starts its paths and prints the start-up listing (throws
//         // StartFailed when it cannot). `link` is not connected yet; it
//         // outlives the daemon.
//         Daemon(const daemonkit::StandardOptions &options, daemonkit::UbusLink &link);
//         // The link is up: registers the ubus objects, runs the event loop
//         // (uloop_run_timeout(-1)) and, once it ends, calls stop(). Returns
//         // the exit status.
//         int run();
//         // Ends what the start-up and run() began, losing nothing received.
//         // Also called instead of run() when a stop came while connecting.
//         void stop();
//     };
//
//     int main(int argc, char **argv)
//     {
//         return daemonkit::run_daemon<Daemon>(kCommandLine, argc, argv);
//     }
#pragma once

#include "console.h"
#include "stop_signals.h"
#include "ubus_link.h"

#include "cmdline/option_parser.h"

#include <exception>
#include <span>

namespace daemonkit
{

// Exit status of a daemon that cannot start (no ubus broker, a thread that
// cannot be made): what -1 returned from main becomes.
constexpr int kStartFailureStatus = 255;

// How a daemon presents itself on the command line and at the start.
struct CommandLine {
    // Program name.
    const char *name = nullptr;
    // The usage line -h prints after "Usage: "; null: "<name> [options]".
    // wirepost shares alarmcast's help text, usage line included.
    const char *usage_line = nullptr;
    // Printed by -h below the usage line ("\nQivo ALARMCAST.").
    const char *description = nullptr;
    // The daemon's own options, listed after -h and -p (no OPTION_END entry).
    std::span<const OptionSpec> own_options = {};
    // Whether the start prints "path: DIR" when -p gives a directory.
    bool print_path = true;
    // Printed, whole, when the ubus broker cannot be reached; the daemon then
    // ends with kStartFailureStatus, or waits for a broker.
    const char *no_broker_line = nullptr;
    Stream no_broker_stream = Stream::err;
    // Whether the daemon waits for a broker instead of ending: the line
    // above once, then a try once a second (UbusLink::connect_waiting).
    bool wait_for_broker = false;
};

// What the standard options gave.
struct StandardOptions {
    // -p/--path: the directory libuci loads the daemon's package from; points
    // into argv. Null: libuci's default directory.
    const char *config_path = nullptr;
};

// Parses -h/--help, -p/--path and the daemon's own options; other arguments
// are ignored. -h prints the help and ends the process with status 0, an
// option error ends it with status 1 (cmdline/option_parser.h).
StandardOptions parse_standard_options(const CommandLine &command_line, int argc, char **argv);

// The start every daemon makes before it loads its configuration: options,
// line-buffered standard output, console output that never blocks, stop
// signals (before any thread starts, so that the main thread gets every
// stop), and the "path: DIR" line.
StandardOptions start_process(const CommandLine &command_line, int argc, char **argv);

// The uloop event loop of the main thread while alive: it ends at SIGINT or
// SIGTERM (also one that came before it ran), and a write to a closed pipe
// or socket does not end the process.
class EventLoop
{
  public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;
};

// Thrown by a daemon's constructor when it cannot start: run_daemon prints
// `line` (whole, as it is) on standard error and returns `status`.
struct StartFailed {
    const char *line;
    int status;
};

// Runs `Daemon` (see above) and returns the exit status: the daemon's, 0
// after a stop while connecting (or waiting for a broker),
// kStartFailureStatus without a broker (unless it waits for one), the
// status of a StartFailed, 1 when the start-up runs out of memory or
// descriptors (the error is printed).
template <typename Daemon> int run_daemon(const CommandLine &command_line, int argc, char **argv)
{
    const StandardOptions options = start_process(command_line, argc, argv);
    const EventLoop loop;
    try {
        // Declared first: the daemon's objects use the connection until
        // they are gone.
        UbusLink link;
        Daemon daemon(options, link);
        const bool connected = command_line.wait_for_broker ? link.connect_waiting([&] {
            console_write(command_line.no_broker_stream, command_line.no_broker_line);
        })
                                                            : link.connect();
        if (connected)
            return daemon.run();
        // A stop during the connection step is an ordinary end.
        if (stop_requested()) {
            daemon.stop();
            return 0;
        }
        console_write(command_line.no_broker_stream, command_line.no_broker_line);
        return kStartFailureStatus;
    } catch (const StartFailed &failed) {
        console_write(Stream::err, failed.line);
        return failed.status;
    } catch (const std::exception &e) {
        // procd tags the line with the service's name already.
        console_print(Stream::err, "cannot start: %s\n", e.what());
        return 1;
    }
}

} // namespace daemonkit
