// Displays that take the dots of a cell in their own bit order: the byte a
// cell goes out as, from a table of the bit each dot takes, written from the
// display's description.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace testsupport {

// bitOfDot[n] is the bit of the display's byte that dot n + 1 sets.
inline std::uint8_t reorder_dots(std::uint8_t dots, const std::array<int, 8> &bitOfDot)
{
    std::uint8_t out = 0;
    for (int dot = 0; dot < 8; ++dot)
        if (dots & (1u << dot)) out |= static_cast<std::uint8_t>(1u << bitOfDot[static_cast<std::size_t>(dot)]);
    return out;
}

}  // namespace testsupport
