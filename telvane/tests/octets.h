// Octets written as hexadecimal text ("68 04 01 00"), for tables of wire
// data in the tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace telvane_test
{

inline std::vector<uint8_t> octets(const std::string &hex)
{
    std::istringstream words(hex);
    std::vector<uint8_t> result;
    std::string word;
    while (words >> word)
        result.push_back(static_cast<uint8_t>(std::strtoul(word.c_str(), nullptr, 16)));
    return result;
}

} // namespace telvane_test
