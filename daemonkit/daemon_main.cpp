/*
 * Gives every daemon the same process start and event loop. start_process parses the options and
 * prepares console output and the stop signals, and an EventLoop object brackets uloop's life
 * around the daemon's work.
 */
#include "daemon_main.h"

#include "platform.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace daemonkit
{

StandardOptions parse_standard_options(const CommandLine &command_line, int argc, char **argv)
{
    StandardOptions options;
    std::vector<OptionSpec> table{
        {.kind = OPTION_COUNTER,
         .letter = 'h',
         .long_option = "help",
         .help_text = "show this help message and exit",
         .callback = option_help_callback,
         .flags = OPTION_NO_NEGATION},
        {.kind = OPTION_STRING,
         .letter = 'p',
         .long_option = "path",
         .target = &options.config_path,
         .help_text = "Path to configuration file"},
    };
    table.insert(table.end(), command_line.own_options.begin(), command_line.own_options.end());
    // The parser needs an end entry, and own_options carries none, so one is added after them.
    table.push_back({.kind = OPTION_END});
    const std::string usage = command_line.usage_line
                                  ? std::string(command_line.usage_line)
                                  : std::string(command_line.name) + " [options]";
    // The usage list ends with a null, and `usage` outlives the parse that reads it.
    const char *const usage_lines[] = {usage.c_str(), nullptr};

    OptionParser parser;
    option_parser_init(&parser, table.data(), usage_lines, 0);
    option_parser_describe(&parser, command_line.description, "");
    option_parser_parse(&parser, argc, argv);
    return options;
}

StandardOptions start_process(const CommandLine &command_line, int argc, char **argv)
{
    // Output that goes through stdio reaches procd's pipe line by line.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Parsing comes before the streams are reopened, so -h and option errors end the process with
    // the descriptors untouched.
    const StandardOptions options = parse_standard_options(command_line, argc, argv);
    console_make_nonblocking();
    install_stop_signals();
    if (command_line.print_path && options.config_path)
        console_print(Stream::out, "path: %s\n", options.config_path);
    return options;
}

EventLoop::EventLoop()
{
    uloop_init();
    watch_stop_signals();
    // A write to a closed pipe or socket then fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
}

EventLoop::~EventLoop()
{
    uloop_done();
}

} // namespace daemonkit
