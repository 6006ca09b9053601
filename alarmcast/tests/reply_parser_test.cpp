// Replies as smstools3 stores them in its incoming folder, and the
// acknowledgement text inside.
#include "ack/reply_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// from and text are checked only when parsed is true.
struct FileCase {
    const char *name;
    std::string file;
    bool parsed;
    std::string from;
    std::string text;
};

// A received SMS as smsd writes it (its documentation's example headers).
std::string received(const std::string &from_line, const std::string &text,
                     const std::string &alphabet = "ISO")
{
    // A blank line ends the headers; everything after it is the message text, kept unchanged.
    return from_line +
           "\nFrom_SMSC: 491722270333\nSent: 00-02-21 22:26:23\n"
           "Received: 00-02-21 22:26:29\nSubject: modem1\nAlphabet: " +
           alphabet + "\nUDH: false\n\n" + text;
}

// Two bytes per character with a zero high byte first, e.g. "Ak" becomes 0, 'A', 0, 'k'.
std::string ucs2(const std::string &ascii)
{
    std::string bytes;
    for (const char c : ascii) {
        bytes.push_back('\0');
        bytes.push_back(c);
    }
    return bytes;
}

class IncomingFileTest : public testing::TestWithParam<FileCase>
{
};

TEST_P(IncomingFileTest, TakesSenderAndText)
{
    const FileCase &c = GetParam();
    const std::optional<IncomingSms> sms = parse_incoming_sms(c.file);
    // An ASSERT, so sms is dereferenced only when it holds a value.
    ASSERT_EQ(sms.has_value(), c.parsed);
    if (!c.parsed)
        return;
    EXPECT_EQ(sms->from, c.from);
    EXPECT_EQ(sms->text, c.text);
}

// Each name becomes the test name, so it must be a valid identifier. The cases show that CRLF line
// ends are accepted, blanks around the sender are trimmed and the text keeps its empty lines. They
// also show that the "From:" header is matched case-sensitively and only before the blank line,
// and that headers without a closing blank line are refused. A UCS2 code unit outside ASCII reads
// as '?', an explicit length keeps the zero byte inside the sender, and a file longer than
// kMaxReplyFileBytes is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, IncomingFileTest,
    testing::Values(
        FileCase{"smsd_example", received("From: 491721234567", "ACK 17\n"), true, "491721234567",
                 "ACK 17\n"},
        FileCase{"crlf_lines", "From: 4911\r\nAlphabet: ISO\r\n\r\nack 3", true, "4911", "ack 3"},
        FileCase{"blanks_around_sender", "From:   4911  \n\nx", true, "4911", "x"},
        FileCase{"empty_text", "From: 4911\n\n", true, "4911", ""},
        FileCase{"text_with_empty_lines", "From: 4911\n\nACK\n\n17", true, "4911", "ACK\n\n17"},
        FileCase{"ucs2_text", received("From: 4911", ucs2("Ack 5"), "UCS2"), true, "4911", "Ack 5"},
        FileCase{"ucs2_non_ascii", received("From: 4911", std::string("\x20\xAC\0A", 4), "UCS2"),
                 true, "4911", "?A"},
        // A header line is read only up to the blank line: "From:" in the
        // text is text.
        FileCase{"from_in_text_only", "Subject: modem1\n\nFrom: 4911\n", false, "", ""},
        FileCase{"no_from", "To: 4911\n\nACK 1", false, "", ""},
        FileCase{"empty_from", "From: \n\nACK 1", false, "", ""},
        FileCase{"lower_case_header", "from: 4911\n\nACK 1", false, "", ""},
        FileCase{"headers_never_end", "From: 4911\nAlphabet: ISO", false, "", ""},
        FileCase{"empty_file", "", false, "", ""},
        FileCase{"zero_byte_kept", std::string("From: 49\0 11\n\nACK 1", 19), true,
                 std::string("49\0 11", 6), "ACK 1"},
        FileCase{"too_large", "From: 4911\n\n" + std::string(kMaxReplyFileBytes, 'x'), false, "",
                 ""}),
    [](const testing::TestParamInfo<FileCase> &info) { return info.param.name; });

struct AckCase {
    const char *text;
    const char *word;
    // 0 can stand for "no acknowledgement" because "ACK 0" is never accepted.
    uint32_t ref; // 0: not an acknowledgement
};

class AckTextTest : public testing::TestWithParam<AckCase>
{
};

TEST_P(AckTextTest, ReadsWordAndReference)
{
    const AckCase &c = GetParam();
    const std::optional<uint32_t> ref = parse_ack_text(c.text, c.word);
    // value_or puts a wrongly read reference into the failure message.
    if (c.ref == 0)
        EXPECT_FALSE(ref.has_value()) << "read " << ref.value_or(0);
    else
        EXPECT_EQ(ref, c.ref);
}

// The word is matched ignoring case and may be followed by one colon. Blanks and line breaks may
// surround the word and the number, and no blank is needed between them. The number is one to four
// ASCII digits, leading zeros included, from 1 to 9999, and it must end the text. Signs, extra
// words, a second number, non-ASCII digits and an empty word or text never match.
INSTANTIATE_TEST_SUITE_P(
    Table, AckTextTest,
    testing::Values(AckCase{"ACK 17", "ACK", 17}, AckCase{"ack 17", "ACK", 17},
                    AckCase{"Ack 17", "ACK", 17}, AckCase{"ACK17", "ACK", 17},
                    AckCase{"  ACK \t 17 \r\n", "ACK", 17}, AckCase{"\nACK\n17\n", "ACK", 17},
                    AckCase{"Ack: 17", "ACK", 17}, AckCase{"ACK :17", "ACK", 17},
                    AckCase{"ACK 9999", "ACK", 9999}, AckCase{"ACK 0017", "ACK", 17},
                    AckCase{"ok 4", "OK", 4}, AckCase{"Quittung 4", "quittung", 4},
                    // Not an acknowledgement:
                    AckCase{"ACK", "ACK", 0}, AckCase{"ACK 0", "ACK", 0},
                    AckCase{"ACK 10000", "ACK", 0}, AckCase{"ACK 00017", "ACK", 0},
                    AckCase{"ACK -17", "ACK", 0}, AckCase{"ACK +17", "ACK", 0},
                    AckCase{"ACK 17.", "ACK", 0}, AckCase{"ACK 17 thanks", "ACK", 0},
                    AckCase{"ACK 1 7", "ACK", 0}, AckCase{"ACK 17 18", "ACK", 0},
                    AckCase{"ACKNOWLEDGE 17", "ACK", 0}, AckCase{"AC 17", "ACK", 0},
                    AckCase{"17", "ACK", 0}, AckCase{"17 ACK", "ACK", 0},
                    AckCase{"ACK::17", "ACK", 0}, AckCase{"ACK 17", "OK", 0}, AckCase{"", "ACK", 0},
                    AckCase{"ACK 17", "", 0}, AckCase{"ACK \xef\xbc\x91\xef\xbc\x97", "ACK", 0}));

// Accepts one to sixteen letters; digits, blanks and non-ASCII bytes are refused.
TEST(AckWord, LettersOnly)
{
    EXPECT_TRUE(usable_ack_word("ACK"));
    EXPECT_TRUE(usable_ack_word("quittung"));
    EXPECT_TRUE(usable_ack_word("abcdefghijklmnop"));
    EXPECT_FALSE(usable_ack_word("abcdefghijklmnopq"));
    EXPECT_FALSE(usable_ack_word(""));
    EXPECT_FALSE(usable_ack_word("ACK1"));
    EXPECT_FALSE(usable_ack_word("OK GO"));
    EXPECT_FALSE(usable_ack_word("\xc3\x84K"));
}

struct NumberCase {
    const char *configured;
    const char *sender;
    bool same;
};

class TelephoneTest : public testing::TestWithParam<NumberCase>
{
};

// Both argument orders are checked, so the comparison must come out the same either way round.
TEST_P(TelephoneTest, ComparesNumbers)
{
    const NumberCase &c = GetParam();
    EXPECT_EQ(same_telephone(c.configured, c.sender), c.same);
    EXPECT_EQ(same_telephone(c.sender, c.configured), c.same);
}

// A leading "+" and a leading "00" are treated alike, and blanks, dashes, parentheses and slashes
// are ignored. A national number without the country code does not match. A doubled "+", letters,
// an empty string or a string without digits never matches, not even itself.
INSTANTIATE_TEST_SUITE_P(Table, TelephoneTest,
                         testing::Values(NumberCase{"491721234567", "491721234567", true},
                                         NumberCase{"+491721234567", "491721234567", true},
                                         NumberCase{"+49 172 1234567", "491721234567", true},
                                         NumberCase{"0049-172-1234567", "491721234567", true},
                                         NumberCase{"+49 (172) 123/4567", "491721234567", true},
                                         NumberCase{"+491721234567", "+491721234567", true},
                                         NumberCase{"491721234567", "491721234568", false},
                                         NumberCase{"1721234567", "491721234567", false},
                                         NumberCase{"01721234567", "491721234567", false},
                                         NumberCase{"++491721234567", "491721234567", false},
                                         NumberCase{"49172x1234567", "491721234567", false},
                                         NumberCase{"", "", false}, NumberCase{"+", "", false},
                                         NumberCase{"@oncall", "@oncall", false}));

} // namespace
