// The JSON payload of one published ASDU: the members alarmcast reads
// (asdu.TypeId, asdu.COT, ioas[].Address and .Value) and, beside them, the
// station, the header fields, and per object its quality flags and time tag.
// doc/router.md describes every member.
#pragma once

#include <telvane/cs104_asdu_reader.h>

#include <cstdint>
#include <string>

namespace iecwatch
{

// Replaces `out` with the payload of `view`, which parsed OK, as sent by the
// station named `station`, as that station's message number `seq`. Returns
// the number of information objects.
int build_payload(std::string &out, const std::string &station, uint64_t seq,
                  const CS104_ASDUView &view);

// Replaces `out` with the message of a change of the link of `station`:
// up, or down with `reason`.
void build_link_payload(std::string &out, const std::string &station, uint64_t seq, bool up,
                        const char *reason);

// The cause of transmission as text: its name, or "CAUSE_" and the number.
std::string cause_text(int cause);

// The CP56Time2a as ISO 8601 text: UTC ("2026-12-17T09:48:37.123Z"), or
// local time without a zone ("2026-07-01T10:00:00.000") when its summer-time
// bit is set. False when its fields are not a date and time of 2000 to 2099
// (year 0 to 99, month 1 to 12, a day of that month, hour 0 to 23, minute
// 0 to 59, milliseconds field below 60000).
bool iso_time(const sCP56Time2a &time, std::string &out);

} // namespace iecwatch
