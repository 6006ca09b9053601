// The words of the UCI options and of the status output for each enum of
// config.h, one table per enum indexed by its values.
#pragma once

#include "config.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace regwatch
{

template <class Enum> struct NameTable {
    std::array<const char *, static_cast<std::size_t>(Enum::count)> names;

    // Every value has its word (a short initialiser leaves null entries).
    constexpr bool complete() const
    {
        for (const char *name : names)
            if (!name)
                return false;
        return true;
    }
};

inline constexpr NameTable<Transport> transport_names{{"tcp", "rtu"}};
inline constexpr NameTable<Parity> parity_names{{"none", "even", "odd"}};
inline constexpr NameTable<RegisterKind> register_kind_names{
    {"coil", "discrete_input", "holding", "input"}};
inline constexpr NameTable<DataType> data_type_names{
    {"bool", "bit", "u16", "s16", "u32", "s32", "float32"}};
inline constexpr NameTable<WordOrder> word_order_names{{"abcd", "cdab", "badc", "dcba"}};
inline constexpr NameTable<ConditionKind> condition_names{
    {"above", "below", "equal", "not_equal", "bit_set", "bit_clear"}};

static_assert(transport_names.complete() && parity_names.complete() &&
              register_kind_names.complete() && data_type_names.complete() &&
              word_order_names.complete() && condition_names.complete());

template <class Enum> const char *name_of(const NameTable<Enum> &table, Enum value)
{
    return table.names[static_cast<std::size_t>(value)];
}

// The enum value whose word is `text`, compared exactly.
template <class Enum>
std::optional<Enum> parse_name(const NameTable<Enum> &table, std::string_view text)
{
    for (std::size_t i = 0; i < table.names.size(); ++i)
        if (text == table.names[i])
            return static_cast<Enum>(i);
    return std::nullopt;
}

} // namespace regwatch
