/*
 * Decodes the 16-bit words read for an alarm into a double. Single-register types use the first
 * word, and 32-bit types join two words in the configured order. format_value then gives the text
 * used in notifications and the status.
 */
#include "decode.h"

#include <cstdio>
#include <cstring>

namespace regwatch
{

namespace
{

uint16_t swap_bytes(uint16_t word)
{
    return static_cast<uint16_t>((word >> 8) | (word << 8));
}

// The 32-bit value of two registers in the given order.
uint32_t combine(WordOrder order, uint16_t first, uint16_t second)
{
    // With registers 0x1234 then 0x5678: cdab gives 0x56781234, badc gives 0x34127856 and dcba
    // gives 0x78563412. abcd and count reach the return below, which gives 0x12345678.
    switch (order) {
    case WordOrder::cdab:
        return static_cast<uint32_t>(second) << 16 | first;
    case WordOrder::badc:
        return static_cast<uint32_t>(swap_bytes(first)) << 16 | swap_bytes(second);
    case WordOrder::dcba:
        return static_cast<uint32_t>(swap_bytes(second)) << 16 | swap_bytes(first);
    case WordOrder::abcd:
    case WordOrder::count:
        break;
    }
    return static_cast<uint32_t>(first) << 16 | second;
}

} // namespace

Value decode_value(DataType type, WordOrder order, int bit, std::span<const uint16_t> words)
{
    // Missing words read as 0, so a short span still yields a value.
    const uint16_t first = words.empty() ? 0 : words[0];
    const uint16_t second = words.size() > 1 ? words[1] : 0;
    switch (type) {
    case DataType::boolean:
        return {first != 0 ? 1.0 : 0.0};
    case DataType::bit:
        // The mask keeps the shift in 0..15; bit 17, for instance, reads bit 1.
        return {static_cast<double>((first >> (bit & 15)) & 1u)};
    case DataType::u16:
        return {static_cast<double>(first)};
    case DataType::s16:
        return {static_cast<double>(static_cast<int16_t>(first))};
    case DataType::u32:
        return {static_cast<double>(combine(order, first, second))};
    case DataType::s32:
        return {static_cast<double>(static_cast<int32_t>(combine(order, first, second)))};
    case DataType::float32: {
        const uint32_t raw = combine(order, first, second);
        float number;
        // The 32 bits are copied into a float. float32 is the only type marked non-integral.
        std::memcpy(&number, &raw, sizeof number);
        return {static_cast<double>(number), false};
    }
    case DataType::count:
        break;
    }
    return {};
}

std::string format_value(const Value &value)
{
    char text[32];
    // 65535 prints as "65535", and 21.5 goes through %.7g.
    if (value.integral)
        std::snprintf(text, sizeof text, "%.0f", value.number);
    else
        std::snprintf(text, sizeof text, "%.7g", value.number);
    return text;
}

} // namespace regwatch
