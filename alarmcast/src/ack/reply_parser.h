// Replies to alerts, as smstools3 stores every received SMS in its incoming
// folder: header lines ("From: 491721234567", "Alphabet: ISO", ...), an
// empty line, the text. These files come from the outside world: they are
// read with explicit lengths and nothing in them names a path or a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Bytes of an incoming file that are read at most. smsd joins a long
// message of several parts into one file; a reply that acknowledges is a
// few characters, so a larger file is no reply.
constexpr std::size_t kMaxReplyFileBytes = 8192;

// References run from 1 to this; the SMS carries them as " Ack: N".
constexpr uint32_t kMaxAlertReference = 9999;

// One received SMS: the sender (the From header, blanks around it removed)
// and the text in single bytes. A UCS-2 text (Alphabet: UCS2) is turned
// into ASCII, with '?' for every character outside it.
struct IncomingSms {
    std::string from;
    std::string text;
};

// Parses the bytes of one incoming file. Empty when it is not a received
// SMS: no From header with a value, no empty line after the headers, or more
// than kMaxReplyFileBytes bytes.
std::optional<IncomingSms> parse_incoming_sms(std::string_view file);

// The reference that `text` acknowledges: `word` (compared without regard to
// case), an optional ':' and a number from 1 to kMaxAlertReference, with
// blanks, tabs and line breaks allowed before, between and after ("ACK 17",
// " ack17 ", "Ack: 17\n"). Empty for any other text.
std::optional<uint32_t> parse_ack_text(std::string_view text, std::string_view word);

// True when `word` may be the acknowledgement word: 1 to 16 ASCII letters
// (no digits, so that the reference is never read into the word).
bool usable_ack_word(std::string_view word);

// True when `a` and `b` name the same telephone: smsd writes the sender in
// international form without '+' ("491721234567"), the configuration may
// write "+49 172 1234567" or "0049-172-1234567". Blanks, '-', '/', '(' and
// ')' are left out, then a leading '+' or "00"; what remains must be the
// same digits. A number with any other character matches nothing.
bool same_telephone(std::string_view a, std::string_view b);
