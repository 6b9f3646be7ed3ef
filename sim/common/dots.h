// Displays that carry a cell's dots in a bit order of their own.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

// The dots byte (bit n-1 = dot n) of a byte on the wire that carries dot n
// in bit `bitOfDot[n-1]`.
inline std::uint8_t dots_from_wire(std::uint8_t wire, const std::array<int, 8> &bitOfDot)
{
    std::uint8_t dots = 0;
    for (std::size_t dot = 0; dot < bitOfDot.size(); ++dot)
        if ((wire >> bitOfDot[dot]) & 1u) dots |= static_cast<std::uint8_t>(1u << dot);
    return dots;
}

}  // namespace sim
