// Decoding of register contents into the value of an alarm.
#pragma once

#include "config.h"

#include <cstdint>
#include <span>
#include <string>

namespace regwatch
{

// One decoded value. Integer types give whole numbers; float32 may also give
// NaN or an infinity, which no condition compares (see condition.h).
struct Value {
    double number = 0;
    bool integral = true;
};

// Decodes `words`, the register_count(type) registers (or bits, one per
// word, 0 or 1) starting at the alarm's address, as big-endian 16-bit
// registers in wire order. `bit` selects the bit of DataType::bit.
Value decode_value(DataType type, WordOrder order, int bit, std::span<const uint16_t> words);

// The text of a value in notifications and the status: whole numbers in
// decimal, other floats with up to 7 significant digits ("21.5", "1e+09",
// "nan").
std::string format_value(const Value &value);

} // namespace regwatch
