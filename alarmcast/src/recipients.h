// Recipient lists ("+4911,+4922"): telephone numbers as the SMS daemon takes
// them, separated by ",". The one splitter for the spool queue, the flood
// guard and the configuration audit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Characters of a list that count: a list is read through a 520-byte working
// copy (519 characters and the closing NUL), the size the daemon has always
// used, so that a list configured for it is served the same everywhere. A
// longer list is cut there, even inside a number.
constexpr std::size_t kRecipientListChars = 519;

using Recipients = std::vector<std::string>;

// The items of the first kRecipientListChars characters of `list`, in list
// order. Empty items are skipped; blanks stay part of a number.
Recipients split_recipients(std::string_view list);
