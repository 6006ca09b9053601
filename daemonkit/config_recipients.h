// What goes out by SMS, checked when a package is read. Recipients as the
// daemons' packages write them:
// the one place that says which telephone numbers the SMS daemon (smstools3)
// can send to as written.
//
//   +4917612345678   international: '+' and digits; taken
//   017612345678     national: digits; taken, with a note, since smsd sends
//                    a number without '+' as an international one unless
//                    its own configuration says otherwise
//   anything else    blanks, brackets, dashes, letters, ';': refused, so
//                    that no SMS goes to a prefix of it
#pragma once

#include <string>
#include <string_view>

namespace daemonkit
{

// Why `recipient` cannot be sent to (a warning's end), or empty when it can.
// A group reference ("@name") is refused here: a daemon with recipient groups
// checks its items with a check of its own that knows them and hands the
// rest to this one.
std::string recipient_problem(std::string_view recipient);

// The note for a national number (digits without '+'): how smsd reads it and
// the exact fix. Empty for any other recipient.
std::string national_number_note(std::string_view recipient);

// The note for a text that goes out by SMS with characters outside the GSM
// alphabet, which the SMS daemon drops or changes ("°" becomes "o"): names
// them. Empty when every character can be sent.
std::string sms_text_note(std::string_view text);

} // namespace daemonkit
