// Every option kind, groups, callbacks, invalid kinds and the edges of the
// argument vector and help text. Cases run in a forked child as in
// daemon_table_test.cpp; on a normal return the child prints the result, the
// compacted vector and every stored value.

#include "parser_cases.h"

#include <cstdio>

namespace
{

using namespace parser_test;

// ---------------------------------------------------------------------------
// A table with every kind, groups, a callback that refuses its option and
// entries with only a letter or only a long name.

int announce_name(OptionParser *, const OptionSpec *option)
{
    // OPTION_STRING stores a pointer to the value text, so target is a const char ** here. The
    // callback runs after the store, so it prints the new value, which is why "name callback: x"
    // comes before the result line in the expected output.
    printf("name callback: %s\n", *static_cast<const char **>(option->target));
    return 0;
}

int refuse(OptionParser *, const OptionSpec *)
{
    // Makes the parser report the argument as unknown, even though -x itself matched: help on
    // standard output, the error on standard error, exit status 1.
    return UNKNOWN_OPTION;
}

// Holds the variables that the table's targets point to, one per stored option. Each field's type
// matches its entry's kind: int32_t for counters, bits and integers, float for the ratio, const
// char * for strings. options() takes their addresses, so the object must outlive the parse.
struct FullTable {
    int32_t verbose = 0;
    int32_t quiet = 0;
    // Set from the case before parsing, so that OPTION_BIT's setting and clearing of mask 4 can be
    // seen against the other bits.
    int32_t bits = 0;
    int32_t num = 0;
    float ratio = 0;
    const char *name = nullptr;
    const char *only_long = nullptr;

    // Closed by the all-zero entry {}. The two groups carry only a header, -x has no long name and
    // --only-long has no letter, so both one-sided label forms appear in the help.
    std::vector<OptionSpec> options()
    {
        return {
            {.kind = OPTION_GROUP, .help_text = "Basic options"},
            {.kind = OPTION_COUNTER,
             .letter = 'h',
             .long_option = "help",
             .help_text = "show this help message and exit",
             .callback = option_help_callback,
             .flags = OPTION_NO_NEGATION},
            {.kind = OPTION_COUNTER,
             .letter = 'v',
             .long_option = "verbose",
             .target = &verbose,
             .help_text = "more output"},
            {.kind = OPTION_BIT,
             .letter = 'b',
             .long_option = "bold",
             .target = &bits,
             .help_text = "set bit 2",
             .mask = 4},
            {.kind = OPTION_COUNTER,
             .letter = 'q',
             .long_option = "quiet",
             .target = &quiet,
             .help_text = "less output",
             .flags = OPTION_NO_NEGATION},
            {.kind = OPTION_GROUP, .help_text = "Values"},
            {.kind = OPTION_INTEGER,
             .letter = 'n',
             .long_option = "num",
             .target = &num,
             .help_text = "a number"},
            {.kind = OPTION_FLOAT,
             .letter = 'r',
             .long_option = "ratio",
             .target = &ratio,
             .help_text = "a ratio"},
            {.kind = OPTION_STRING,
             .letter = 's',
             .long_option = "name",
             .target = &name,
             .help_text = "a name",
             .callback = announce_name},
            {.kind = OPTION_COUNTER,
             .letter = 'x',
             .help_text = "refused by its callback",
             .callback = refuse},
            {.kind = OPTION_STRING,
             .long_option = "only-long",
             .target = &only_long,
             .help_text = "long name only"},
            {},
        };
    }

    void print(int ret, char **argv) const
    {
        // %g turns 1.5 into "1.5" and 0.5 into "0.5", the forms used by the ratio strings of
        // Parsed.
        printf("ret=%d argv=%s v=%d q=%d bits=%d num=%d ratio=%g name=%s long=%s\n", ret,
               describe_vector(argv, ret).c_str(), verbose, quiet, bits, num,
               static_cast<double>(ratio), or_unset(name), or_unset(only_long));
    }
};

// Help texts begin in column 26: the widest rounded option label is 20.
const char kFullHelp[] = "Usage: prog [options]\n"
                         "   or: prog [options] -- args\n"
                         "A test program.\n"
                         "\n"
                         "\n"
                         "Basic options\n"
                         "    -h, --help            show this help message and exit\n"
                         "    -v, --verbose         more output\n"
                         "    -b, --bold            set bit 2\n"
                         "    -q, --quiet           less output\n"
                         "\n"
                         "Values\n"
                         "    -n, --num=<int>       a number\n"
                         "    -r, --ratio=<flt>     a ratio\n"
                         "    -s, --name=<str>      a name\n"
                         "    -x                    refused by its callback\n"
                         "    --only-long=<str>     long name only\n"
                         "See the manual.\n";

ChildOutcome run_full_table(const Case &c)
{
    return run_in_child([&c] {
        FullTable values;
        // The case's seventh field gives the starting bits; cases that name none expect bits=1 in
        // their result.
        values.bits = c.bits;
        // The vector lives until the child's function ends, so options.data() stays valid for the
        // whole parse and for any help printing.
        const std::vector<OptionSpec> options = values.options();
        // The empty text ends the usage lines as a null would.
        static const char *const usage[] = {"prog [options]", "prog [options] -- args", "",
                                            "never shown", nullptr};
        // In the help the first usage line follows "Usage: " and each later one follows "   or: ",
        // as kFullHelp shows.
        OptionParser parser;
        option_parser_init(&parser, options.data(), usage, c.parse_flags);
        // The description prints as its own line followed by a blank one, and the epilog comes
        // right after the last option line.
        option_parser_describe(&parser, "A test program.", "See the manual.");
        ArgVector args("prog", c.args);
        const int ret = option_parser_parse(&parser, args.argc(), args.argv());
        values.print(ret, args.argv());
    });
}

class FullTableCases : public testing::TestWithParam<Case>
{
};

TEST_P(FullTableCases, OutputAndStatus)
{
    expect_outcome(run_full_table(GetParam()), GetParam());
}

// Expected line of a normal return; fields not named keep their start values.
struct Parsed {
    int ret = 0;
    const char *argv = "[]";
    // bits starts at 1 to match the starting bits of cases that give none.
    int v = 0, q = 0, bits = 1, num = 0;
    // Kept as text, the way print writes it with %g.
    const char *ratio = "0";
    const char *name = "(unset)";
    const char *only_long = "(unset)";

    // Lets a Parsed stand wherever a case expects its standard output text, so a row names only
    // the values that change.
    operator std::string() const
    {
        char line[512];
        snprintf(line, sizeof line,
                 "ret=%d argv=%s v=%d q=%d bits=%d num=%d ratio=%s name=%s long=%s\n", ret, argv, v,
                 q, bits, num, ratio, name, only_long);
        return line;
    }
};

std::vector<Case> counter_and_bit_cases()
{
    // Worked values: -vvv then --no-verbose gives 3 - 1 = 2, while --no-verbose from 0 stays 0. -b
    // on starting bits 1 gives 1|4 = 5, --no-bold on 7 gives 7 & ~4 = 3, and --bold on 0 gives 4.
    // A long counter's "=7" is ignored, so v is 1. "--no-quiet" is unknown because quiet has
    // OPTION_NO_NEGATION, and "--no-name" is unknown for the string option.
    return {
        {"counter_twice_grouped", {"-vv"}, Parsed{.v = 2}, "", 0},
        {"counter_short_and_long", {"-v", "--verbose"}, Parsed{.v = 2}, "", 0},
        {"counter_negated_not_below_zero", {"--no-verbose"}, Parsed{.v = 0}, "", 0},
        {"counter_negated_after_three", {"-vvv", "--no-verbose"}, Parsed{.v = 2}, "", 0},
        {"counter_long_value_ignored", {"--verbose=7"}, Parsed{.v = 1}, "", 0},
        {"counter_no_negation_flag",
         {"--no-quiet"},
         kFullHelp,
         "error: unknown option `--no-quiet`\n",
         1},
        {"negation_needs_counter_or_bit",
         {"--no-name", "x"},
         kFullHelp,
         "error: unknown option `--no-name`\n",
         1},
        {"bit_sets_mask", {"-b"}, Parsed{.bits = 5}, "", 0, 0, 1},
        {"bit_negated_clears_mask", {"--no-bold"}, Parsed{.bits = 3}, "", 0, 0, 7},
        {"bit_long_sets_mask", {"--bold"}, Parsed{.bits = 4}, "", 0, 0, 0},
        // The ignored "=x" must not become the value of the next option.
        {"ignored_value_not_passed_on",
         {"--bold=x", "--name"},
         "",
         "error: option `--name` requires a value\n",
         1},
        {"refusing_callback_is_unknown", {"-x"}, kFullHelp, "error: unknown option `-x`\n", 1},
        {"refusal_reports_whole_group", {"-vx"}, kFullHelp, "error: unknown option `-vx`\n", 1},
        {"help_text_layout", {"--help"}, kFullHelp, "", 0},
    };
}

std::vector<Case> value_cases()
{
    // Worked values: in "-vs x" v counts once and s takes the next argument, while in "-svv" s
    // swallows "vv" and v stays 0. Integers convert like strtol base 0, so "0x10" is 16, "010" is
    // 8 and a leading blank is skipped, but trailing junk or an empty text is an error. 2147483648
    // is one past the int32_t maximum and fails with the range message. "0x1p-1" is 1 × 2^-1 =
    // 0.5, and 1e99 exceeds the float range. In the last row "--" is dropped and a, b, -c, d are
    // kept, so ret is 4.
    return {
        {"group_then_separate_value",
         {"-vs", "x"},
         std::string("name callback: x\n") + std::string(Parsed{.v = 1, .name = "x"}),
         "",
         0},
        {"group_rest_is_value",
         {"-vsfoo"},
         std::string("name callback: foo\n") + std::string(Parsed{.v = 1, .name = "foo"}),
         "",
         0},
        {"value_letter_takes_rest_of_group",
         {"-svv"},
         std::string("name callback: vv\n") + std::string(Parsed{.name = "vv"}),
         "",
         0},
        {"long_only_option", {"--only-long=abc"}, Parsed{.only_long = "abc"}, "", 0},
        {"integer_decimal", {"-n", "42"}, Parsed{.num = 42}, "", 0},
        {"integer_hex", {"-n", "0x10"}, Parsed{.num = 16}, "", 0},
        {"integer_octal", {"--num=010"}, Parsed{.num = 8}, "", 0},
        {"integer_negative_next_argument", {"-n", "-5"}, Parsed{.num = -5}, "", 0},
        {"integer_leading_blank", {"-n", " 7"}, Parsed{.num = 7}, "", 0},
        {"integer_attached", {"-n12"}, Parsed{.num = 12}, "", 0},
        {"integer_largest", {"-n", "2147483647"}, Parsed{.num = 2147483647}, "", 0},
        {"integer_smallest", {"-n", "-2147483648"}, Parsed{.num = -2147483647 - 1}, "", 0},
        {"integer_trailing_junk",
         {"-n", "12abc"},
         "",
         "error: option `-n` expects an integer value\n",
         1},
        {"integer_empty", {"--num="}, "", "error: option `--num` expects an integer value\n", 1},
        {"integer_missing", {"--num"}, "", "error: option `--num` requires a value\n", 1},
        {"integer_above_range", {"--num=2147483648"}, "", range_error("--num"), 1},
        {"integer_below_range", {"-n", "-2147483649"}, "", range_error("-n"), 1},
        {"integer_far_out_of_range", {"-n", "99999999999999999999999"}, "", range_error("-n"), 1},
        {"float_decimal", {"-r", "1.5"}, Parsed{.ratio = "1.5"}, "", 0},
        {"float_hex", {"--ratio=0x1p-1"}, Parsed{.ratio = "0.5"}, "", 0},
        {"float_junk", {"-r", "1.5x"}, "", "error: option `-r` expects a numerical value\n", 1},
        {"float_empty", {"--ratio="}, "", "error: option `--ratio` expects a numerical value\n", 1},
        {"float_out_of_range", {"-r", "1e99"}, "", range_error("-r"), 1},
        {"compacted_vector",
         {"a", "-v", "b", "--", "-c", "d"},
         Parsed{.ret = 4, .argv = "[a b -c d]", .v = 1},
         "",
         0},
    };
}

// Both sets run on the same fixture and table; only their rows differ.
INSTANTIATE_TEST_SUITE_P(CountersAndBits, FullTableCases,
                         testing::ValuesIn(counter_and_bit_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Values, FullTableCases, testing::ValuesIn(value_cases()), case_name);

// ---------------------------------------------------------------------------
// Invalid kinds: warned about before parsing, matched but storing nothing.

int announce_invalid(OptionParser *, const OptionSpec *option)
{
    // Printing the kind shows that the callback still runs for an entry of an invalid kind.
    printf("callback of kind %u\n", option->kind);
    return 0;
}

// No usage lines and no description give "Usage:" and then a blank line. Labels are padded to the
// width of "-v, --verbose", and with no epilog nothing follows the list. The invalid entry's label
// has no "=<...>" value part.
const char kInvalidHelp[] = "Usage:\n"
                            "\n"
                            "    -k, --kind9       invalid kind\n"
                            "    -v, --verbose     more output\n";

ChildOutcome run_invalid_kind_table(const Case &c)
{
    return run_in_child([&c] {
        // Stays "untouched" when the invalid entry stores nothing through its target.
        const char *stash = "untouched";
        int32_t verbose = 0;
        const OptionSpec options[] = {
            {.kind = 9,
             .letter = 'k',
             .long_option = "kind9",
             .target = &stash,
             .help_text = "invalid kind",
             .callback = announce_invalid},
            {.kind = OPTION_COUNTER,
             .letter = 'v',
             .long_option = "verbose",
             .target = &verbose,
             .help_text = "more output"},
            {},
        };
        OptionParser parser;
        // A null usage list is allowed; the help then starts with a bare "Usage:".
        option_parser_init(&parser, options, nullptr, c.parse_flags);
        ArgVector args("prog", c.args);
        const int ret = option_parser_parse(&parser, args.argc(), args.argv());
        printf("ret=%d argv=%s stash=%s v=%d\n", ret, describe_vector(args.argv(), ret).c_str(),
               stash, verbose);
    });
}

class InvalidKind : public testing::TestWithParam<Case>
{
};

TEST_P(InvalidKind, OutputAndStatus)
{
    expect_outcome(run_invalid_kind_table(GetParam()), GetParam());
}

// The warning "wrong option type: 9" goes to standard error without a newline before parsing
// begins. So it appears even with no arguments and comes before any unknown-option error.
INSTANTIATE_TEST_SUITE_P(Cases, InvalidKind,
                         testing::ValuesIn(std::vector<Case>{
                             {"warned_without_arguments",
                              {},
                              "ret=0 argv=[] stash=untouched v=0\n",
                              "wrong option type: 9",
                              0},
                             // It takes no value: "-v" after it is parsed as an option.
                             {"matched_stores_nothing",
                              {"-k", "-v"},
                              "callback of kind 9\nret=0 argv=[] stash=untouched v=1\n",
                              "wrong option type: 9",
                              0},
                             {"long_value_ignored",
                              {"--kind9=zz", "a"},
                              "callback of kind 9\nret=1 argv=[a] stash=untouched v=0\n",
                              "wrong option type: 9",
                              0},
                             {"warning_precedes_errors",
                              {"-z"},
                              kInvalidHelp,
                              "wrong option type: 9error: unknown option `-z`\n",
                              1},
                         }),
                         case_name);

// ---------------------------------------------------------------------------
// Edges of the argument vector and the help text.

TEST(OptionParserEdges, EmptyArgumentVector)
{
    // execve may start a program with argc 0: argv[0] is then the null.
    const ChildOutcome outcome = run_in_child([] {
        int32_t verbose = 0;
        const OptionSpec options[] = {
            {.kind = OPTION_COUNTER, .letter = 'v', .target = &verbose, .help_text = "v"},
            {},
        };
        // With argc 0 the vector holds only its terminating null; the parse must keep nothing and
        // return 0.
        char *argv[] = {nullptr};
        OptionParser parser;
        option_parser_init(&parser, options, nullptr, 0);
        const int ret = option_parser_parse(&parser, 0, argv);
        printf("ret=%d argv=%s v=%d\n", ret, describe_vector(argv, ret).c_str(), verbose);
    });
    EXPECT_EQ(outcome.out, "ret=0 argv=[] v=0\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

TEST(OptionParserEdges, EmptyTableHelp)
{
    const ChildOutcome outcome = run_in_child([] {
        // Only the closing entry, so no option lines are printed; the null description still
        // leaves a blank line before the epilog "bye".
        const OptionSpec options[] = {{}};
        static const char *const usage[] = {"tool", "tool -x", nullptr};
        OptionParser parser;
        option_parser_init(&parser, options, usage, 0);
        option_parser_describe(&parser, nullptr, "bye");
        option_parser_usage(&parser);
    });
    EXPECT_EQ(outcome.out, "Usage: tool\n   or: tool -x\n\nbye\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

TEST(OptionParserEdges, MissingTextsPrintEmpty)
{
    // A usage list without a first line, and entries without help text.
    const ChildOutcome outcome = run_in_child([] {
        const OptionSpec options[] = {
            {.kind = OPTION_GROUP},
            {.kind = OPTION_COUNTER, .letter = 'a'},
            {},
        };
        static const char *const usage[] = {nullptr};
        OptionParser parser;
        option_parser_init(&parser, options, usage, 0);
        option_parser_usage(&parser);
    });
    // Going by the other expected texts: "Usage:" and its newline, a blank line for the missing
    // description, and the null group header as an empty line between two newlines. Last comes
    // "-a", padded to a width of 4, with empty help text.
    EXPECT_EQ(outcome.out, "Usage:\n\n\n\n    -a    \n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

TEST(OptionParserEdges, InitClearsRunningState)
{
    OptionParser parser;
    // Filling every byte with 0xA5 means any field that init leaves alone would fail its
    // comparison with zero or null below.
    memset(&parser, 0xA5, sizeof parser);
    const OptionSpec options[] = {{}};
    // init returns 0 and keeps only the table, the usage list and the flags; the description, the
    // epilog and all running state read as cleared.
    EXPECT_EQ(option_parser_init(&parser, options, nullptr, PARSE_STOP_AT_NON_OPTION), 0);
    EXPECT_EQ(parser.options, options);
    EXPECT_EQ(parser.usage_lines, nullptr);
    EXPECT_EQ(parser.parse_flags, static_cast<uint32_t>(PARSE_STOP_AT_NON_OPTION));
    EXPECT_EQ(parser.description, nullptr);
    EXPECT_EQ(parser.epilog, nullptr);
    EXPECT_EQ(parser.remaining, 0);
    EXPECT_EQ(parser.cursor, nullptr);
    EXPECT_EQ(parser.kept, nullptr);
    EXPECT_EQ(parser.kept_count, 0);
    EXPECT_EQ(parser.pending_value, nullptr);
}

} // namespace
