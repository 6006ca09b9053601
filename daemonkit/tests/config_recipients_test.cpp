// Recipients as installers write them: which the SMS daemon can send to as
// written, which are refused, and the note a national number gets.
#include "daemonkit/config_recipients.h"

#include <gtest/gtest.h>

namespace
{

// Numbers without '+' are taken here and get a note instead; a blank, bracket, dash, letter, line
// feed or other symbol refuses a number, and so does '+' alone; '+' with 20 digits is taken, with
// 21 refused.
TEST(Recipients, TakenOrRefused)
{
    const struct {
        const char *recipient;
        bool taken;
    } cases[] = {
        {"+4917612345678", true},
        {"017612345678", true},
        {"0123456789", true},
        {"+", false},
        {"+49 176 1234567", false},
        {"+49 (176) 1234-567", false},
        {"+49-176-1234567", false},
        {"a;b", false},
        {"Bereitschaft", false},
        {"+4917612345678\n", false},
        {"@oncall", false},
        {"+123456789012345678901", false},
        {"+12345678901234567890", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(daemonkit::recipient_problem(c.recipient).empty(), c.taken) << c.recipient;
}

// The note is empty for numbers with '+'; otherwise the fix drops a leading 00 ('004917612345678'
// becomes '+4917612345678'), puts a country code placeholder where one leading 0 was, and without
// a leading zero adds the placeholder with a caveat.
TEST(Recipients, NationalNumbersGetTheExactFix)
{
    const struct {
        const char *recipient;
        const char *note;
    } cases[] = {
        {"+4917612345678", ""},
        {"017612345678",
         "'017612345678' has no '+': the SMS daemon sends it as the international number "
         "'+017612345678' unless its national_prefixes or international_prefixes setting says "
         "otherwise; write it as '+<country code>17612345678'"},
        {"004917612345678",
         "'004917612345678' has no '+': the SMS daemon sends it as the international number "
         "'+004917612345678' unless its national_prefixes or international_prefixes setting "
         "says otherwise; write it as '+4917612345678'"},
        {"4917612345678",
         "'4917612345678' has no '+': the SMS daemon sends it as the international number "
         "'+4917612345678' unless its national_prefixes or international_prefixes setting says "
         "otherwise; write it as '+<country code>4917612345678' if it is not international "
         "already"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(daemonkit::national_number_note(c.recipient), c.note) << c.recipient;
}

} // namespace

namespace
{

// The outside characters are listed in text order with no separator, in the same sentence the
// mapper gives as a warning.
TEST(Recipients, TextsTheSmsDaemonCannotSendAsWritten)
{
    EXPECT_EQ(daemonkit::sms_text_note("Breaker Q1 open"), "");
    EXPECT_EQ(daemonkit::sms_text_note("T \xE2\x89\xA5 80\xC2\xB0"),
              "the SMS daemon cannot send '\xE2\x89\xA5\xC2\xB0' in the GSM alphabet: it drops "
              "them or writes a look-alike");
}

} // namespace
