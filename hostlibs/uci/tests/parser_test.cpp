// The UCI file format: text in, sections and options (or the error) out.
#include "captured_output.h"
#include "uci_test_util.h"

#include <gtest/gtest.h>

using uci_test::parse_text;

namespace
{

// Holds one well-formed input and the dump it must produce. strict chooses whether UCI_FLAG_STRICT
// stays set during the parse.
struct TreeCase {
    const char *what;
    std::string text;
    std::string tree;
    bool strict = true;
};

// Lets gtest show the case description instead of a byte dump of the struct when a parameter
// fails.
void PrintTo(const TreeCase &c, std::ostream *os)
{
    *os << c.what;
}

class ParseTree : public ::testing::TestWithParam<TreeCase>
{
};

TEST_P(ParseTree, GivesSectionsAndOptions)
{
    const TreeCase &c = GetParam();
    // Each case parses in its own fresh context, so no packages or counters carry over between
    // cases.
    uci_test::ParseOutcome out = parse_text(c.text, c.strict);
    ASSERT_EQ(out.code, UCI_OK) << out.error;
    EXPECT_EQ(out.tree, c.tree);
}

// Expected trees use the dump format: name=type, plus anon for anonymous sections, then
// name.option='value' or ['a','b'] in stored order. A generated anonymous name is cfg, then a
// two-hex-digit count of sections created so far (re-opened ones excluded), then four hex digits
// derived from the type. So the first alias is cfg014d8f and a second one cfg024d8f.
const TreeCase kTreeCases[] = {
    {"full keywords", "package t\nconfig node n1\n\toption a 1\n\tlist b 2\n",
     "n1=node\nn1.a='1'\nn1.b=['2']\n"},
    {"abbreviated keywords", "p t\nc node n1\no a 1\nl b 2\nl b 3\n",
     "n1=node\nn1.a='1'\nn1.b=['2','3']\n"},
    {"package line is checked and ignored", "config a x\npackage other\noption o v\n",
     "x=a\nx.o='v'\n"},
    {"comments, blank and whitespace-only lines",
     "# head\n\n   \n\t\nconfig a x # trailing\n  # indented\n\toption o v#c\n", "x=a\nx.o='v'\n"},
    {"hash ends the word and drops the rest", "config a x\noption o a#b c d\n", "x=a\nx.o='a'\n"},
    {"concatenated segments", "config a x\noption o 'ab'\"cd\"ef\n", "x=a\nx.o='abcdef'\n"},
    {"no escape inside single quotes", "config a x\noption o 'it\\'s\n", "x=a\nx.o='it\\s'\n"},
    {"quote written as '\\''", "config a x\noption o 'it'\\''s'\n", "x=a\nx.o='it's'\n"},
    {"backslash takes the next byte literally",
     "config a x\noption n a\\nb\noption t \"a\\tb\"\noption s \\\\\noption q \\\"\n"
     "option h \\#\noption c \\;\noption sp a\\ b\n",
     "x=a\nx.n='anb'\nx.t='atb'\nx.s='\\'\nx.q='\"'\nx.h='#'\nx.c=';'\nx.sp='a b'\n"},
    {"line continuation unquoted and in double quotes",
     "config a x\noption u ab\\\ncd\noption d \"ab\\\ncd\"\noption r ab\\\r\ncd\n",
     "x=a\nx.u='abcd'\nx.d='abcd'\nx.r='abcd'\n"},
    {"multi-line quoted values", "config a x\noption s 'a\nb'\noption d \"c\nd\"\n",
     "x=a\nx.s='a\nb'\nx.d='c\nd'\n"},
    {"CRLF file", "config a x\r\n\toption o 'v'\r\n\toption p w\r\n", "x=a\nx.o='v'\nx.p='w'\n"},
    {"CR inside quotes is kept", "config a x\noption o 'v\r'\n", "x=a\nx.o='v\r'\n"},
    {"semicolon at the end of a line", "config a x;\noption o v ;\r\noption p w;  \n",
     "x=a\nx.o='v'\nx.p='w'\n"},
    {"semicolon after a space or a quote", "config a x\noption o a ; option p 'b'; option q c\n",
     "x=a\nx.o='a'\nx.p='b'\nx.q='c'\n"},
    {"semicolon right after a word keeps the next command",
     "config a x\noption t u;option v w;list l a;l l b\nconfig b n;o p q\n",
     "x=a\nx.t='u'\nx.v='w'\nx.l=['a','b']\nn=b\nn.p='q'\n"},
    {"values are not validated", "config a x\noption o '\x01\xc3\xa9 z'\n",
     "x=a\nx.o='\x01\xc3\xa9 z'\n"},
    {"types may hold any printable byte; names may start with a digit",
     "config wifi-iface x\nconfig a.b y\noption 9 v\n", "x=wifi-iface\ny=a.b\ny.9='v'\n"},
    {"option repeated: last wins, first position",
     "config a x\noption o 1\noption p 2\noption o 3\n", "x=a\nx.o='3'\nx.p='2'\n"},
    {"option then list becomes a list in place", "config a x\noption o 1\noption p 2\nlist o 3\n",
     "x=a\nx.o=['1','3']\nx.p='2'\n"},
    {"list then option becomes the string", "config a x\nlist o 1\nlist o 2\noption o 3\n",
     "x=a\nx.o='3'\n"},
    {"empty option creates nothing and changes nothing",
     "config a x\noption e ''\noption f\noption o v\noption o ''\n", "x=a\nx.o='v'\n"},
    {"empty list items are kept", "config a x\nlist l ''\nlist l\nlist l z\n",
     "x=a\nx.l=['','','z']\n"},
    {"same section again merges and keeps its position",
     "config a x\noption o 1\nconfig b y\nconfig a x\noption p 2\n",
     "x=a\nx.o='1'\nx.p='2'\ny=b\n"},
    {"anonymous names: counter over all sections, djb2 of the type",
     "config alias\nconfig alias\nconfig wifi-iface\nconfig node\nconfig interface\n",
     "cfg014d8f=alias anon\ncfg024d8f=alias anon\ncfg033579=wifi-iface anon\n"
     "cfg0446ab=node anon\ncfg056d96=interface anon\n"},
    {"named sections count, re-opened ones do not", "config a n\nconfig a n\nconfig alias ''\n",
     "n=a\ncfg024d8f=alias anon\n"},
    {"options do not change the anonymous name", "config alias\noption interface wan\n",
     "cfg014d8f=alias anon\ncfg014d8f.interface='wan'\n"},
    {"extra arguments ignored when not strict", "config a x y\noption o v w\n", "x=a\nx.o='v'\n",
     false},
    {"different type, not strict: type changes, options stay",
     "config a x\noption o 1\nconfig b x\noption p 2\n", "x=b\nx.o='1'\nx.p='2'\n", false},
    {"not strict: after a bad config line options go to the previous section",
     "config a x\nconfig t bad-name\noption o v\n", "x=a\nx.o='v'\n", false},
};

INSTANTIATE_TEST_SUITE_P(Format, ParseTree, ::testing::ValuesIn(kTreeCases));

// 256 named sections push the counter past 0xff. The alias is section 257, which is 0x101, so its
// name widens to cfg1014d8f instead of wrapping back to two digits.
TEST(ParseTree, CounterPastTwoHexDigits)
{
    std::string text;
    for (int i = 0; i < 256; i++)
        text += "config a n" + std::to_string(i) + "\n";
    text += "config alias\n";
    uci_test::ParseOutcome out = parse_text(text);
    ASSERT_EQ(out.code, UCI_OK);
    // The leading newline makes the match start at a line boundary, so a longer name ending in the
    // same text cannot match.
    EXPECT_NE(out.tree.find("\ncfg1014d8f=alias anon\n"), std::string::npos);
}

TEST(ParseTree, LongLinesAndValues)
{
    // A single 100000-byte quoted value must come back unchanged.
    std::string big(100000, 'v');
    uci_test::ParseOutcome out = parse_text("config a x\noption o '" + big + "'\n");
    ASSERT_EQ(out.code, UCI_OK);
    EXPECT_EQ(out.tree, "x=a\nx.o='" + big + "'\n");

    std::string many = "config a x\n";
    for (int i = 0; i < 50000; i++)
        many += "option o v" + std::to_string(i) + ";";
    out = parse_text(many + "\n");
    ASSERT_EQ(out.code, UCI_OK);
    EXPECT_EQ(out.tree, "x=a\nx.o='v49999'\n");
}

// Holds an input that must fail, with the exact code and the formatted message, including line and
// byte.
struct ErrorCase {
    const char *what;
    std::string text;
    int code;
    std::string message;
    bool strict = true;
};

void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << c.what;
}

class ParseError : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(ParseError, GivesCodeReasonLineAndByte)
{
    const ErrorCase &c = GetParam();
    uci_test::ParseOutcome out = parse_text(c.text, c.strict);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.error, c.message);
}

const ErrorCase kErrorCases[] = {
    {"keyword case matters", "config a x\nOption o v\n", UCI_ERR_PARSE,
     "Parse error (invalid command) at line 2, byte 0"},
    {"keyword followed by newline", "config\n", UCI_ERR_PARSE,
     "Parse error (invalid command) at line 1, byte 0"},
    {"unknown keyword after leading blanks", "config a x\n  \tfoo bar\n", UCI_ERR_PARSE,
     "Parse error (invalid command) at line 2, byte 3"},
    {"keyword with a space but no argument", "config \n", UCI_ERR_PARSE,
     "Parse error (insufficient arguments) at line 1, byte 8"},
    {"lone config at EOF without newline", "config", UCI_ERR_PARSE,
     "Parse error (config without name) at line 0, byte 0"},
    {"package at EOF", "package", UCI_ERR_PARSE,
     "Parse error (package without name) at line 0, byte 0"},
    {"option at EOF", "config a x\noption", UCI_ERR_PARSE,
     "Parse error (option without name) at line 1, byte 0"},
    {"dash in an option name", "config a x\n\toption my-opt x\n", UCI_ERR_PARSE,
     "Parse error (invalid character in name field) at line 2, byte 15"},
    {"dash in a section name", "config a my-sec\n", UCI_ERR_PARSE,
     "Parse error (invalid character in name field) at line 1, byte 16"},
    {"dot in a package line", "package x.y\n", UCI_ERR_PARSE,
     "Parse error (invalid character in name field) at line 1, byte 12"},
    {"space in a type", "config 'a b' x\n", UCI_ERR_PARSE,
     "Parse error (invalid character in type field) at line 1, byte 13"},
    {"empty quoted type", "config '' x\n", UCI_ERR_PARSE,
     "Parse error (insufficient arguments) at line 1, byte 10"},
    {"empty quoted option name", "config a x\noption '' v\n", UCI_ERR_PARSE,
     "Parse error (insufficient arguments) at line 2, byte 10"},
    {"too many arguments when strict", "config a x\noption o v w\n", UCI_ERR_PARSE,
     "Parse error (too many arguments) at line 2, byte 13"},
    {"option before the first section", "\noption o v\n", UCI_ERR_PARSE,
     "Parse error (option/list command found before the first section) at line 2, byte 0"},
    {"unterminated single quote, reported at the last line read",
     "config a x\noption o 'abc\ndef\n", UCI_ERR_PARSE,
     "Parse error (EOF with unterminated ') at line 3, byte 18"},
    {"unterminated double quote", "config a x\noption o \"abc", UCI_ERR_PARSE,
     "Parse error (EOF with unterminated \") at line 1, byte 13"},
    {"different type when strict", "config a x\nconfig b x\n", UCI_ERR_PARSE,
     "Parse error (section of different type overwrites prior section with same name) at "
     "line 2, byte 11"},
    {"continuation keeps counting lines", "config a x\noption o a\\\nb\\\nc d\n", UCI_ERR_PARSE,
     "Parse error (too many arguments) at line 4, byte 17"},
};

INSTANTIATE_TEST_SUITE_P(Format, ParseError, ::testing::ValuesIn(kErrorCases));

// Without a name argument, uci_import takes package names from package lines. With single false,
// each package line starts a new package, and a file with no package line fails.
TEST(ParseImport, WithoutNameNeedsPackageLine)
{
    uci_context *ctx = uci_alloc_context();
    FILE *f = tmpfile();
    fputs("config a x\n", f);
    rewind(f);
    EXPECT_EQ(uci_import(ctx, f, nullptr, nullptr, false), UCI_ERR_PARSE);
    EXPECT_EQ(uci_test::error_string(ctx),
              "Parse error (attempting to import a file without a package name) at line 1, byte 0");
    fclose(f);

    f = tmpfile();
    fputs("package one\nconfig a x\npackage two\nconfig b y\n", f);
    rewind(f);
    ASSERT_EQ(uci_import(ctx, f, nullptr, nullptr, false), UCI_OK);
    fclose(f);
    uci_package *one = uci_lookup_package(ctx, "one");
    uci_package *two = uci_lookup_package(ctx, "two");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(uci_test::dump(one), "x=a\n");
    EXPECT_EQ(uci_test::dump(two), "y=b\n");
    uci_free_context(ctx);
}

TEST(ParseImport, NonStrictPrintsEachErrorWhenAsked)
{
    uci_context *ctx = uci_alloc_context();
    // Clearing strict makes the parser skip a bad line instead of stopping. UCI_FLAG_PERROR prints
    // each such error to stderr.
    ctx->flags = static_cast<uci_flags>((ctx->flags & ~UCI_FLAG_STRICT) | UCI_FLAG_PERROR);
    FILE *f = tmpfile();
    fputs("config a x\nbogus\noption o v\n", f);
    rewind(f);
    uci_package *p = nullptr;
    testsupport::CapturedStderr captured;
    // The import still returns OK, and the option after the bogus line lands in section x.
    int rc = uci_import(ctx, f, "t", &p, true);
    std::string err = captured.take();
    fclose(f);
    ASSERT_EQ(rc, UCI_OK);
    EXPECT_EQ(err, "Parse error (invalid command) at line 2, byte 0\n");
    EXPECT_EQ(uci_test::dump(p), "x=a\nx.o='v'\n");
    uci_free_context(ctx);
}

TEST(ParseImport, ArbitraryBytesNeverCrash)
{
    // Deterministic pseudo-random files: every outcome is either OK or a parse error.
    uint32_t seed = 12345;
    // The bytes are chosen to hit keyword letters, quoting, escapes, comments, separators, name
    // characters, control and high bytes, and an embedded NUL. Subtracting one from sizeof drops
    // only the terminator.
    const char alphabet[] = "cgoplt \t\n\r'\"\\#;xyz-.0\x01\xff\0";
    for (int round = 0; round < 300; round++) {
        std::string text;
        // The length comes from the seed as left by the previous round, giving 0 to 199 bytes. For
        // round 0, 12345 >> 8 is 48.
        int len = static_cast<int>((seed >> 8) % 200);
        for (int i = 0; i < len; i++) {
            seed = seed * 1103515245 + 12345;
            text += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
        }
        for (bool strict : {true, false}) {
            // Both strict and non-strict parsing must end in OK or UCI_ERR_PARSE, never another
            // code.
            uci_test::ParseOutcome out = parse_text(text, strict);
            EXPECT_TRUE(out.code == UCI_OK || out.code == UCI_ERR_PARSE) << out.code;
        }
    }
}

} // namespace
