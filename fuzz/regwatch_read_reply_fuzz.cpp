// regwatch's check of a device's answer to a read request: the first byte
// chooses the request (table, count), the rest is the answer as it came off
// the line, taken as TCP and as RTU. Any bytes must give 0 or an error, and
// on 0 exactly `count` values (0 or 1 for bits).
#include "fuzz_support.h"

#include "read_request.h"

#include <modbus/modbus.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    using regwatch::RegisterKind;
    const auto kind = static_cast<RegisterKind>(data[0] & 3);
    const bool bits = regwatch::is_bit_table(kind);
    const int most = bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
    const int count = 1 + (data[0] >> 2) * most / 64;
    const regwatch::ReadBlock block{kind, 0, count};
    const std::span<const uint8_t> answer(data + 1, size - 1);
    for (const bool rtu : {false, true}) {
        std::vector<uint16_t> words;
        const int error =
            regwatch::parse_read_reply(block, 1, answer, rtu ? 1 : 7, rtu ? 2 : 0, words);
        if (error != 0)
            continue;
        check(words.size() == static_cast<std::size_t>(count));
        if (bits)
            for (const uint16_t word : words)
                check(word <= 1);
    }
    return 0;
}
