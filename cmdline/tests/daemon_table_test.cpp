// A table of the daemons' shape (a help counter and a path string): what the
// parser leaves in the argument vector, which only the parser's caller can
// see. Every case runs the parser in a forked child and compares standard
// output, standard error and the exit status exactly; on a normal return the
// child prints the result, the compacted vector and the path. The programs'
// own help and error output is compared in daemon_cli_test.cpp.

#include "parser_cases.h"

#include <cstdio>

namespace
{

using namespace parser_test;

// Expected help for the table below. The description "\nA help and a path." puts a blank line
// after the usage line and is itself followed by one. Help texts start two spaces after the widest
// label, "-p, --path=<str>" at 16 characters. The empty epilog still ends the text with a newline.
const char kTableHelp[] = "Usage: prog [options]\n"
                          "\n"
                          "A help and a path.\n"
                          "\n"
                          "    -h, --help        print the help\n"
                          "    -p, --path=<str>  a directory\n"
                          "\n";

// Builds the daemons' table inside the child and parses the case's arguments with the case's parse
// flags. The child prints its result line only if the parse returns, since help and errors end the
// process first.
ChildOutcome run_help_path_table(const Case &c)
{
    return run_in_child([&c] {
        // Stays null unless a path option is parsed; the expected lines show that as "(unset)".
        const char *config_path = nullptr;
        // Same entries as the table in c_table.c, here with more fields spelt out. The help
        // counter has no target, so it stores nothing and only its callback runs.
        // OPTION_NO_NEGATION makes "--no-help" unknown.
        const OptionSpec options[] = {
            {.kind = OPTION_COUNTER,
             .letter = 'h',
             .long_option = "help",
             .target = nullptr,
             .help_text = "print the help",
             .callback = option_help_callback,
             .mask = 0,
             .flags = OPTION_NO_NEGATION},
            {.kind = OPTION_STRING,
             .letter = 'p',
             .long_option = "path",
             .target = &config_path,
             .help_text = "a directory"},
            {},
        };
        static const char *const usage[] = {"prog [options]", nullptr};
        OptionParser parser;
        // Swapping these two calls would lose the description line from the help text.
        option_parser_init(&parser, options, usage, c.parse_flags);
        option_parser_describe(&parser, "\nA help and a path.", "");
        ArgVector args("prog", c.args);
        // ret is the count of arguments left at the front of argv, and that count is what
        // describe_vector is given.
        const int ret = option_parser_parse(&parser, args.argc(), args.argv());
        printf("ret=%d argv=%s path=%s\n", ret, describe_vector(args.argv(), ret).c_str(),
               or_unset(config_path));
    });
}

// Defined with C linkage in c_table.c, where the same table is built with C designated
// initialisers.
extern "C" int run_c_daemon_table(int argc, char **argv);

TEST(CTranslationUnit, HelpPathTableWrittenInC)
{
    const ChildOutcome parsed = run_in_child([] {
        ArgVector args("prog", {"--path=/etc/x", "a"});
        run_c_daemon_table(args.argc(), args.argv());
    });
    // The non-option "a" stays in argv, so the result is 1.
    EXPECT_EQ(parsed.out, "ret=1 path=/etc/x\n");
    const ChildOutcome help = run_in_child([] {
        ArgVector args("prog", {"-h"});
        run_c_daemon_table(args.argc(), args.argv());
    });
    // The C table prints the very help text of the C++ one, byte for byte.
    EXPECT_EQ(help.out, kTableHelp);
    EXPECT_EQ(help.status, 0);
}

class HelpPathTable : public testing::TestWithParam<Case>
{
};

TEST_P(HelpPathTable, OutputAndStatus)
{
    expect_outcome(run_help_path_table(GetParam()), GetParam());
}

std::vector<Case> help_path_cases()
{
    const std::string help = kTableHelp;
    // Rows are name, arguments, expected standard output, standard error and exit status, with
    // parse flags as an optional sixth field. An unknown option prints the help on standard output
    // before the error and exits 1, while a missing value prints only the error. "-hp x" ends in
    // the help because h's callback exits before p is reached, and "--" is taken as an ordinary
    // value after -p. Under PARSE_STOP_AT_NON_OPTION the first non-option and everything after it
    // are kept, but a "--" that stops the parse is dropped.
    return {
        {"no_arguments", {}, "ret=0 argv=[] path=(unset)\n", "", 0},
        {"short_separate_value", {"-p", "/etc/x"}, "ret=0 argv=[] path=/etc/x\n", "", 0},
        {"short_attached_value", {"-p/etc/x"}, "ret=0 argv=[] path=/etc/x\n", "", 0},
        {"long_separate_value", {"--path", "/etc/x"}, "ret=0 argv=[] path=/etc/x\n", "", 0},
        {"long_equals_value", {"--path=/etc/x"}, "ret=0 argv=[] path=/etc/x\n", "", 0},
        {"long_equals_empty", {"--path="}, "ret=0 argv=[] path=\n", "", 0},
        {"value_keeps_later_equals", {"--path=a=b"}, "ret=0 argv=[] path=a=b\n", "", 0},
        {"last_occurrence_wins", {"-p", "x", "--path", "y"}, "ret=0 argv=[] path=y\n", "", 0},
        {"value_may_look_like_option", {"-p", "-h"}, "ret=0 argv=[] path=-h\n", "", 0},
        {"value_may_be_double_hyphen", {"-p", "--"}, "ret=0 argv=[] path=--\n", "", 0},
        {"short_missing_value", {"-p"}, "", "error: option `-p` requires a value\n", 1},
        {"long_missing_value", {"--path"}, "", "error: option `--path` requires a value\n", 1},
        {"missing_value_after_others", {"a", "-p"}, "", "error: option `-p` requires a value\n", 1},
        {"short_help", {"-h"}, help, "", 0},
        {"long_help", {"--help"}, help, "", 0},
        {"long_help_value_ignored", {"--help=yes"}, help, "", 0},
        {"group_help_first", {"-hp", "x"}, help, "", 0},
        {"help_after_path", {"-p", "x", "-h"}, help, "", 0},
        {"help_not_negatable", {"--no-help"}, help, "error: unknown option `--no-help`\n", 1},
        {"long_not_abbreviated", {"--pa"}, help, "error: unknown option `--pa`\n", 1},
        {"long_name_must_end", {"--pathx"}, help, "error: unknown option `--pathx`\n", 1},
        {"unknown_short", {"-x"}, help, "error: unknown option `-x`\n", 1},
        {"value_letter_swallows_rest", {"-px"}, "ret=0 argv=[] path=x\n", "", 0},
        {"unknown_after_help_letter", {"-xh"}, help, "error: unknown option `-xh`\n", 1},
        {"unknown_long_with_value",
         {"--colour=red"},
         help,
         "error: unknown option `--colour=red`\n",
         1},
        {"non_options_kept_in_order", {"a", "-p", "x", "b"}, "ret=2 argv=[a b] path=x\n", "", 0},
        {"single_hyphen_is_argument", {"-", "-p", "x"}, "ret=1 argv=[-] path=x\n", "", 0},
        {"double_hyphen_ends_options",
         {"a", "--", "-p", "b"},
         "ret=3 argv=[a -p b] path=(unset)\n",
         "",
         0},
        {"double_hyphen_twice", {"--", "--", "-x"}, "ret=2 argv=[-- -x] path=(unset)\n", "", 0},
        {"stop_at_non_option",
         {"a", "-p", "x"},
         "ret=3 argv=[a -p x] path=(unset)\n",
         "",
         0,
         PARSE_STOP_AT_NON_OPTION},
        {"stop_after_options",
         {"-p", "x", "b", "-h"},
         "ret=2 argv=[b -h] path=x\n",
         "",
         0,
         PARSE_STOP_AT_NON_OPTION},
        {"stop_flag_and_double_hyphen",
         {"-p", "x", "--", "-h"},
         "ret=1 argv=[-h] path=x\n",
         "",
         0,
         PARSE_STOP_AT_NON_OPTION},
    };
}

// case_name is passed as the name generator of the instantiated tests.
INSTANTIATE_TEST_SUITE_P(Cases, HelpPathTable, testing::ValuesIn(help_path_cases()), case_name);

} // namespace
