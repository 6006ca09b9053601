/*
 * Table-driven command-line option parser shared by the daemons.
 *
 * A program describes its options as an array of OptionSpec entries closed by
 * an OPTION_END (all-zero) entry, then calls, once each and in this order:
 *
 *     option_parser_init(&parser, options, usage_lines, 0);
 *     option_parser_describe(&parser, description, epilog);
 *     option_parser_parse(&parser, argc, argv);
 *
 * Each occurrence of an option stores its value through the entry's `target`
 * and then runs the entry's `callback`. Bad options are reported on standard
 * error and end the process with exit status 1; the help callback prints the
 * help text on standard output and ends the process with status 0. Nothing is
 * ever returned as an error.
 *
 * The parser copies no text: stored string values and the arguments left in
 * the vector point into the caller's argv, which must outlive them. All state
 * lives in the caller's OptionParser; the module has none of its own.
 */
#ifndef CMDLINE_OPTION_PARSER_H
#define CMDLINE_OPTION_PARSER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kind of a table entry; any other value is an invalid kind, which is warned
 * about at parse time and otherwise stores nothing. */
typedef uint32_t OptionKind;
enum {
    OPTION_END = 0,     /* closes the table; never matched */
    OPTION_GROUP = 1,   /* header line in the help output */
    OPTION_COUNTER = 2, /* int32_t: +1, negated -1, never below 0 */
    OPTION_BIT = 3,     /* int32_t: sets `mask`, negated clears it */
    OPTION_INTEGER = 4, /* int32_t: value text converted like strtol base 0 */
    OPTION_FLOAT = 5,   /* float: value text converted with strtof */
    OPTION_STRING = 6,  /* const char *: pointer to the value text itself */
};

/* OptionSpec.flags */
enum {
    OPTION_NO_NEGATION = 1, /* the long option has no "--no-" form */
};

/* OptionParser.parse_flags */
enum {
    PARSE_STOP_AT_NON_OPTION = 1, /* the first non-option ends the parse */
};

/* Callback result reported as an unknown option; any other result is ignored. */
enum {
    UNKNOWN_OPTION = -2,
};

typedef struct OptionParser OptionParser;
typedef struct OptionSpec OptionSpec;

/* Runs after the entry's value has been stored (also for entries without a
 * target). Returning UNKNOWN_OPTION reports the argument as unknown. */
typedef int (*OptionCallback)(OptionParser *parser, const OptionSpec *option);

/* In C++ every field defaults to zero, so a table can name only the fields it
 * sets ({.kind = OPTION_STRING, .letter = 'p', ...}) without tripping
 * -Wmissing-field-initializers; C designated initialisers do that anyway. */
#ifdef __cplusplus
#define OPTION_FIELD_ZERO = {}
#else
#define OPTION_FIELD_ZERO
#endif

struct OptionSpec {
    OptionKind kind OPTION_FIELD_ZERO;
    char letter OPTION_FIELD_ZERO;             /* short option letter, 0 for none */
    const char *long_option OPTION_FIELD_ZERO; /* long name without "--", NULL for none */
    /* Caller's variable receiving the value, NULL for none. An entry without
     * a target stores nothing and takes no value text; only its callback runs. */
    void *target OPTION_FIELD_ZERO;
    const char *help_text OPTION_FIELD_ZERO; /* for OPTION_GROUP the header line */
    OptionCallback callback OPTION_FIELD_ZERO;
    intptr_t mask OPTION_FIELD_ZERO; /* bits an OPTION_BIT occurrence sets or clears */
    uint32_t flags OPTION_FIELD_ZERO;
};

struct OptionParser {
    const OptionSpec *options;      /* the table; only read */
    const char *const *usage_lines; /* NULL-terminated, or NULL */
    uint32_t parse_flags;
    const char *description; /* printed after the usage lines, or NULL */
    const char *epilog;      /* printed after the option list, or NULL */

    /* Running state of one parse. */
    int remaining; /* arguments not yet examined, the current one included */
    char **cursor; /* current argument */
    char **kept;   /* output vector: the caller's argv, written in place */
    int kept_count;
    const char *pending_value; /* text after "=" or rest of a short group */
};

/* Sets the table, usage lines and parse flags and clears everything else.
 * Returns 0. */
int option_parser_init(OptionParser *parser, const OptionSpec *options,
                       const char *const *usage_lines, uint32_t parse_flags);

/* Sets the description and epilog texts (either may be NULL). Call it after
 * option_parser_init, which clears them. */
void option_parser_describe(OptionParser *parser, const char *description, const char *epilog);

/* Parses argv[1] .. argv[argc-1]. Afterwards argv holds the non-option
 * arguments in their order, then the arguments after "--" (or after the stop
 * of PARSE_STOP_AT_NON_OPTION), then NULL; argv[0] no longer holds the
 * program name. Returns the number of arguments left in argv. Does not return
 * on an error: the process exits with status 1. */
int option_parser_parse(OptionParser *parser, int argc, char **argv);

/* Prints the help text on standard output. */
void option_parser_usage(const OptionParser *parser);

/* Callback of a help option: prints the help text and exits with status 0. */
int option_help_callback(OptionParser *parser, const OptionSpec *option);

#ifdef __cplusplus
}
#endif

#endif /* CMDLINE_OPTION_PARSER_H */
