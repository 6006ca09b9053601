/*
 * Checks what goes out by SMS. recipient_problem gives the reason a recipient cannot be sent to,
 * national_number_note explains how a digit string without '+' will be read and gives the exact
 * rewrite, and sms_text_note names the characters outside the GSM alphabet. Each returns an empty
 * string when no warning is needed, so a caller only tests for emptiness.
 */
#include "config_recipients.h"

#include "gsm_text.h"

#include <algorithm>

namespace daemonkit
{
namespace
{

// E.164 numbers have at most 15 digits; a national form adds its trunk and
// exit prefixes.
constexpr std::size_t kMaxDigits = 20;

bool all_digits(std::string_view text)
{
    // Empty text does not count as digits, so '+' alone is refused as not a telephone number.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string recipient_problem(std::string_view recipient)
{
    if (!recipient.empty() && recipient[0] == '@')
        return "is a recipient group, and no group of that name is configured";
    // Only one leading '+' is skipped, so '++49' keeps a '+' and fails the digit test.
    const std::string_view digits = recipient.substr(recipient.starts_with('+') ? 1 : 0);
    if (!all_digits(digits))
        return "is not a telephone number: write '+', the country code and the number, in "
               "digits only (no blanks, brackets, dashes or letters)";
    if (digits.size() > kMaxDigits)
        return "has more than " + std::to_string(kMaxDigits) + " digits";
    return {};
}

std::string national_number_note(std::string_view recipient)
{
    if (!all_digits(recipient))
        return {};
    const std::string number(recipient);
    std::string fix;
    // '0049176' becomes '+49176', while '0176' keeps the digits after its trunk zero.
    if (recipient.starts_with("00"))
        fix = "write it as '+" + number.substr(2) + "'";
    else if (recipient.starts_with('0'))
        fix = "write it as '+<country code>" + number.substr(1) + "'";
    else
        fix = "write it as '+<country code>" + number + "' if it is not international already";
    return "'" + number + "' has no '+': the SMS daemon sends it as the international number '+" +
           number + "' unless its national_prefixes or international_prefixes setting says " +
           "otherwise; " + fix;
}

std::string sms_text_note(std::string_view text)
{
    const std::string outside = non_gsm_characters(text);
    if (outside.empty())
        return {};
    return "the SMS daemon cannot send '" + outside +
           "' in the GSM alphabet: it drops them or writes a look-alike";
}

} // namespace daemonkit
