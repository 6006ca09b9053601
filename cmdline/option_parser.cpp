// Table-driven command-line option parser; see option_parser.h.

#include "cmdline/option_parser.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Flags of one occurrence, handed to apply_option and report_option_error.
enum : unsigned {
    APPLY_NEGATED = 1,   // "--no-name" form
    APPLY_LONG_FORM = 2, // given by its long name (errors name it so)
};

// The option table ends at an OPTION_END entry; every scan of it stops there.
bool is_end(const OptionSpec *option)
{
    return option->kind == OPTION_END;
}

// Only these three kinds take a value text; the help layout reserves room for "=<xxx>" after them.
bool takes_value_text(OptionKind kind)
{
    return kind == OPTION_INTEGER || kind == OPTION_FLOAT || kind == OPTION_STRING;
}

// Names the option as the user wrote it: "--name" for the long form, otherwise "-c". The process
// then exits with status 1.
[[noreturn]] void report_option_error(const OptionSpec *option, const char *reason,
                                      unsigned apply_flags)
{
    if (apply_flags & APPLY_LONG_FORM)
        fprintf(stderr, "error: option `--%s` %s\n", option->long_option, reason);
    else
        fprintf(stderr, "error: option `-%c` %s\n", option->letter, reason);
    exit(1);
}

// The value text of the current occurrence: the pending text after "=" or of
// the short group, else the next argument whatever it looks like.
const char *take_value_text(OptionParser *parser, const OptionSpec *option, unsigned apply_flags)
{
    // Pending text is handed out only once; clearing it makes a later take read the next argument
    // instead.
    if (parser->pending_value) {
        const char *value = parser->pending_value;
        parser->pending_value = nullptr;
        return value;
    }
    // remaining still counts the current argument, so more than 1 means a next one exists. For "-o
    // out", the cursor moves onto "out" here, and the main loop's own step then moves past it.
    if (parser->remaining > 1) {
        parser->remaining--;
        parser->cursor++;
        return *parser->cursor;
    }
    report_option_error(option, "requires a value", apply_flags);
}

// strtol in base 0, narrowed to 32 bits the way a 32-bit long would be:
// out of range saturates and sets ERANGE.
int32_t convert_integer(const OptionSpec *option, const char *text, unsigned apply_flags)
{
    char *end = nullptr;
    errno = 0;
    // Base 0 accepts "0x" hex and leading-0 octal. For "3000000000" the value is clamped to
    // INT32_MAX with ERANGE, and the range error is reported before any check for trailing text.
    long value = strtol(text, &end, 0);
    if (value > INT32_MAX) {
        value = INT32_MAX;
        errno = ERANGE;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
        errno = ERANGE;
    }
    if (errno != 0)
        report_option_error(option, strerror(errno), apply_flags);
    // An empty or blank text converts nothing; it is no integer either.
    if (*end != '\0' || end == text)
        report_option_error(option, "expects an integer value", apply_flags);
    return static_cast<int32_t>(value);
}

float convert_float(const OptionSpec *option, const char *text, unsigned apply_flags)
{
    char *end = nullptr;
    errno = 0;
    // strtof sets ERANGE on overflow or underflow, and that is reported with the strerror text.
    float value = strtof(text, &end);
    if (errno != 0)
        report_option_error(option, strerror(errno), apply_flags);
    if (*end != '\0' || end == text)
        report_option_error(option, "expects a numerical value", apply_flags);
    return value;
}

void store_value(OptionParser *parser, const OptionSpec *option, unsigned apply_flags)
{
    void *target = option->target;
    const bool negated = apply_flags & APPLY_NEGATED;
    switch (option->kind) {
    case OPTION_COUNTER: {
        // Never below 0; saturates instead of overflowing at the top.
        auto *count = static_cast<int32_t *>(target);
        // Summing in 64 bits keeps INT32_MAX + 1 from overflowing. A count of 0 given "--no-x"
        // stays 0.
        const int64_t next = static_cast<int64_t>(*count) + (negated ? -1 : 1);
        *count = next < 0 ? 0 : static_cast<int32_t>(next > INT32_MAX ? INT32_MAX : next);
        break;
    }
    case OPTION_BIT: {
        auto *bits = static_cast<uint32_t *>(target);
        const auto mask = static_cast<uint32_t>(option->mask);
        *bits = negated ? (*bits & ~mask) : (*bits | mask);
        break;
    }
    // Stores the pointer into the argument text itself, with no copy, so it stays valid only as
    // long as argv does.
    case OPTION_STRING:
        *static_cast<const char **>(target) = take_value_text(parser, option, apply_flags);
        break;
    case OPTION_INTEGER: {
        const char *text = take_value_text(parser, option, apply_flags);
        *static_cast<int32_t *>(target) = convert_integer(option, text, apply_flags);
        break;
    }
    case OPTION_FLOAT: {
        const char *text = take_value_text(parser, option, apply_flags);
        *static_cast<float *>(target) = convert_float(option, text, apply_flags);
        break;
    }
    default: // OPTION_GROUP and invalid kinds store nothing
        break;
    }
}

int apply_option(OptionParser *parser, const OptionSpec *option, unsigned apply_flags)
{
    // With no target, nothing is stored and no value text is consumed. The callback still runs,
    // and its result (else 0) goes back to the caller.
    if (option->target)
        store_value(parser, option, apply_flags);
    return option->callback ? option->callback(parser, option) : 0;
}

int match_short_option(OptionParser *parser)
{
    // pending_value points at the current letter of a short group such as "-vn5".
    const char letter = *parser->pending_value;
    for (const OptionSpec *option = parser->options; !is_end(option); option++) {
        if (option->letter != letter)
            continue;
        // Letters after this one stay pending: for "-vx" with v a counter, "x" is matched next as
        // an option; for "-n5" with n an integer, "5" is taken as n's value.
        parser->pending_value = parser->pending_value[1] ? parser->pending_value + 1 : nullptr;
        return apply_option(parser, option, 0);
    }
    return UNKNOWN_OPTION;
}

// The text after the long name N when `text` names the option (ends or goes on
// with "=" right after N), else nullptr.
const char *after_long_name(const char *text, const char *name)
{
    // Compares only the prefix. For text "verbose" and name "verb" it returns "ose", which
    // match_long_option then rejects because the text does not start with "=".
    const size_t length = strlen(name);
    if (strncmp(text, name, length) != 0)
        return nullptr;
    return text + length;
}

bool negatable(const OptionSpec *option)
{
    // Only counters and bit options accept "--no-name", and only when OPTION_NO_NEGATION is not
    // set.
    return !(option->flags & OPTION_NO_NEGATION) &&
           (option->kind == OPTION_COUNTER || option->kind == OPTION_BIT);
}

int match_long_option(OptionParser *parser, const char *text)
{
    for (const OptionSpec *option = parser->options; !is_end(option); option++) {
        if (!option->long_option)
            continue;
        unsigned apply_flags = APPLY_LONG_FORM;
        const char *rest = after_long_name(text, option->long_option);
        if (!rest) {
            // The "no-" form is tried only after the plain name fails, so an option whose own name
            // begins with "no-" still matches plainly.
            if (!negatable(option) || strncmp(text, "no-", 3) != 0)
                continue;
            rest = after_long_name(text + 3, option->long_option);
            if (!rest)
                continue;
            apply_flags |= APPLY_NEGATED;
        }
        if (*rest) {
            if (*rest != '=')
                continue;
            // The text after "=" becomes pending. If the option takes no value, the main loop
            // drops it unused.
            parser->pending_value = rest + 1;
        }
        return apply_option(parser, option, apply_flags);
    }
    return UNKNOWN_OPTION;
}

void warn_invalid_kinds(const OptionSpec *options)
{
    for (const OptionSpec *option = options; !is_end(option); option++) {
        // Flags kinds outside the range OPTION_GROUP to OPTION_STRING, but parsing continues; such
        // entries later store nothing.
        if (option->kind < OPTION_GROUP || option->kind > OPTION_STRING)
            fprintf(stderr, "wrong option type: %d", static_cast<int>(option->kind));
    }
}

[[noreturn]] void report_unknown_option(const OptionParser *parser, const char *argument)
{
    fprintf(stderr, "error: unknown option `%s`\n", argument);
    // Prints the full usage after the error and exits with status 1.
    option_parser_usage(parser);
    exit(1);
}

// Handles one argument starting with "-" (not "-" or "--" alone).
void parse_option_argument(OptionParser *parser, const char *argument)
{
    // "--name[=value]" is matched as one long option; anything else is a group of short letters.
    if (argument[1] == '-') {
        if (match_long_option(parser, argument + 2) == UNKNOWN_OPTION)
            report_unknown_option(parser, argument);
        return;
    }
    parser->pending_value = argument + 1;
    // Each match advances or clears pending_value, so the loop ends once the group and any value
    // inside it have been used.
    while (parser->pending_value) {
        if (match_short_option(parser) == UNKNOWN_OPTION)
            report_unknown_option(parser, argument);
    }
}

// Option-line width of one entry, before rounding.
size_t option_label_length(const OptionSpec *option)
{
    // Counts 2 for "-c", 2 for ", ", name+2 for "--name" and 6 for "=<int>". For "-o,
    // --output=<str>": 2+2+8+6 = 18.
    size_t length = 0;
    if (option->letter)
        length += 2;
    if (option->letter && option->long_option)
        length += 2;
    if (option->long_option)
        length += strlen(option->long_option) + 2;
    if (takes_value_text(option->kind))
        length += 6;
    return length;
}

int label_column_width(const OptionSpec *options)
{
    size_t widest = 0;
    for (const OptionSpec *option = options; !is_end(option); option++) {
        // Each label is rounded up to a multiple of 4 (18 becomes 20), and the widest plus 4 (here
        // 24) sets the column.
        const size_t rounded = (option_label_length(option) + 3) / 4 * 4;
        if (rounded > widest)
            widest = rounded;
    }
    return static_cast<int>(widest) + 4;
}

const char *value_placeholder(OptionKind kind)
{
    switch (kind) {
    case OPTION_INTEGER:
        return "=<int>";
    case OPTION_FLOAT:
        return "=<flt>";
    case OPTION_STRING:
        return "=<str>";
    default:
        return "";
    }
}

const char *text_or_empty(const char *text)
{
    return text ? text : "";
}

void print_option_line(const OptionSpec *option, int width)
{
    int printed = printf("    ");
    if (option->letter)
        printed += printf("-%c", option->letter);
    if (option->letter && option->long_option)
        printed += printf(", ");
    if (option->long_option)
        printed += printf("--%s", option->long_option);
    printed += printf("%s", value_placeholder(option->kind));
    // printed includes the 4-space indent. With a label of 18, printed is 22, so 24-22+2 = 4
    // spaces of padding start the help at column 26.
    printf("%*s%s\n", width - printed + 2, "", text_or_empty(option->help_text));
}

void print_usage_lines(const char *const *usage_lines)
{
    // Without usage lines only a bare "Usage:" is printed. Further lines stop at a null or an
    // empty string.
    if (!usage_lines || !usage_lines[0]) {
        printf("Usage:\n");
        return;
    }
    printf("Usage: %s\n", usage_lines[0]);
    for (const char *const *line = usage_lines + 1; *line && **line; line++)
        printf("   or: %s\n", *line);
}

} // namespace

extern "C" {

int option_parser_init(OptionParser *parser, const OptionSpec *options,
                       const char *const *usage_lines, uint32_t parse_flags)
{
    // Zeroes the counts, cursor and pending text before anything reads them.
    memset(parser, 0, sizeof(*parser));
    parser->options = options;
    parser->usage_lines = usage_lines;
    parser->parse_flags = parse_flags;
    return 0;
}

void option_parser_describe(OptionParser *parser, const char *description, const char *epilog)
{
    parser->description = description;
    parser->epilog = epilog;
}

int option_parser_parse(OptionParser *parser, int argc, char **argv)
{
    // argc may be 0 (execve with an empty vector): then there is nothing to
    // examine, and argv[0] is the terminating null.
    parser->remaining = argc > 1 ? argc - 1 : 0;
    parser->cursor = argc > 0 ? argv + 1 : argv;
    // Kept arguments are packed into argv itself, starting over the program name. kept_count never
    // exceeds the number of arguments already examined, so a write never overtakes the cursor.
    parser->kept = argv;
    warn_invalid_kinds(parser->options);

    while (parser->remaining > 0) {
        char *argument = *parser->cursor;
        // Plain words and a lone "-" are not options. With PARSE_STOP_AT_NON_OPTION, parsing ends
        // and the word is left unexamined.
        if (argument[0] != '-' || argument[1] == '\0') {
            if (parser->parse_flags & PARSE_STOP_AT_NON_OPTION)
                break;
            parser->kept[parser->kept_count++] = argument;
        } else if (argument[1] == '-' && argument[2] == '\0') {
            parser->remaining--;
            parser->cursor++;
            break;
        } else {
            parse_option_argument(parser, argument);
        }
        // A value after "=" that no option took is dropped here.
        parser->pending_value = nullptr;
        parser->remaining--;
        parser->cursor++;
    }

    // Unexamined arguments follow the kept ones; memmove is needed because the ranges can overlap.
    // For {prog, "a", "-v", "b"}, argv becomes {"a", "b", NULL} and 2 is returned.
    memmove(parser->kept + parser->kept_count, parser->cursor,
            static_cast<size_t>(parser->remaining) * sizeof(*parser->kept));
    parser->kept[parser->kept_count + parser->remaining] = nullptr;
    return parser->kept_count + parser->remaining;
}

void option_parser_usage(const OptionParser *parser)
{
    print_usage_lines(parser->usage_lines);
    if (parser->description)
        printf("%s\n", parser->description);
    printf("\n");

    const int width = label_column_width(parser->options);
    for (const OptionSpec *option = parser->options; !is_end(option); option++) {
        if (option->kind == OPTION_GROUP)
            printf("\n%s\n", text_or_empty(option->help_text));
        else
            print_option_line(option, width);
    }
    if (parser->epilog)
        printf("%s\n", parser->epilog);
}

// For use as the callback of a help entry: prints the usage and exits with status 0.
int option_help_callback(OptionParser *parser, const OptionSpec *option)
{
    (void)option;
    option_parser_usage(parser);
    exit(0);
}

} // extern "C"
