/* A help-and-path table written in C, to show the header and the record
 * layout work from a C translation unit. */
#include "cmdline/option_parser.h"

#include <stdio.h>

int run_c_daemon_table(int argc, char **argv);

int run_c_daemon_table(int argc, char **argv)
{
    const char *config_path = NULL;
    const OptionSpec options[] = {
        {.kind = OPTION_COUNTER,
         .letter = 'h',
         .long_option = "help",
         .help_text = "print the help",
         .callback = option_help_callback,
         .flags = OPTION_NO_NEGATION},
        {.kind = OPTION_STRING,
         .letter = 'p',
         .long_option = "path",
         .target = &config_path,
         .help_text = "a directory"},
        {0},
    };
    static const char *const usage[] = {"prog [options]", NULL};
    OptionParser parser;
    option_parser_init(&parser, options, usage, 0);
    option_parser_describe(&parser, "\nA help and a path.", "");
    const int ret = option_parser_parse(&parser, argc, argv);
    printf("ret=%d path=%s\n", ret, config_path ? config_path : "(unset)");
    return ret;
}
