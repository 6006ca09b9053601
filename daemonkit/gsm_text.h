// Length of an SMS text as the network counts it: GSM 03.38 7-bit septets
// when every character is in the default alphabet or its extension table,
// UCS-2 code units otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace daemonkit
{

struct SmsLength {
    std::size_t units = 0; // septets (GSM) or 16-bit code units (UCS-2)
    bool ucs2 = false;     // a character outside the GSM alphabet forces UCS-2
};

// Counts the UTF-8 text `text`. Characters of the extension table (such as
// "{", "[", "~", "€") take two septets. A byte sequence that is no valid
// UTF-8 counts as one UCS-2 unit per byte; characters beyond U+FFFF take
// two units (a surrogate pair).
SmsLength sms_length(std::string_view text);

// Units that `parts` concatenated SMS hold: one part 160 septets or 70 UCS-2
// units; several parts lose room to their headers (153 and 67 each).
std::size_t sms_capacity(unsigned parts, bool ucs2);

// True when `text` fits into `parts` SMS parts.
bool fits_sms(std::string_view text, unsigned parts);

// Length in bytes of the longest prefix of `text` that ends on a whole UTF-8
// character and is at most `limit` bytes long.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit);

// The characters of `text` outside the GSM alphabet and its extension table,
// each once, in the order of their first use (UTF-8). The SMS daemon sends a
// text in the GSM alphabet unless told otherwise, and there it drops such a
// character or writes a look-alike ("°" becomes "o"). Empty when every
// character can be sent as written; an invalid byte sequence is returned as
// "\xNN".
std::string non_gsm_characters(std::string_view text);

} // namespace daemonkit
