// Displays that number the bits of a cell byte their own way: a table from
// the system's dots byte (bit n-1 = dot n) to the display's byte, built at
// compile time from the bit each dot takes on the display.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dot_table {

// deviceBit[n - 1] is the bit of the display's byte that carries dot n.
constexpr std::array<std::uint8_t, 256> table(const std::array<int, 8> &deviceBit)
{
    std::array<std::uint8_t, 256> out{};
    for (int dots = 0; dots < 256; ++dots) {
        int byte = 0;
        for (int dot = 0; dot < 8; ++dot)
            if (dots & (1 << dot)) byte |= 1 << deviceBit[static_cast<std::size_t>(dot)];
        out[static_cast<std::size_t>(dots)] = static_cast<std::uint8_t>(byte);
    }
    return out;
}

}  // namespace dot_table
