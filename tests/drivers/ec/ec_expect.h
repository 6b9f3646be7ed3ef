// What an EcoBraille display should receive, worked out from its
// description independently of the driver's tables.
#pragma once

#include "dot_order.h"
#include "pty_device.h"

#include <cstdint>
#include <vector>

namespace ecexpect {

using testsupport::Bytes;

// Dots 1-3 -> bits 4-6, dots 4-6 -> bits 0-2, dot 7 -> bit 7, dot 8 -> bit 3.
inline std::uint8_t display_order(std::uint8_t dots) { return testsupport::reorder_dots(dots, {4, 5, 6, 0, 1, 2, 7, 3}); }

inline const Bytes query{0x10, 0x02, 0xF1, 0x57, 0x57, 0x57, 0x10, 0x03};
inline const Bytes reply{0x10, 0x02, 0x2E, 0x14, 0x02, 0x00, 0x31, 0x10, 0x03};

// Header, blank status positions, separator, converted cells, trailer.
inline Bytes frame(const std::vector<std::uint8_t> &cells, int statusCells = 2)
{
    Bytes out{0x61, 0x10, 0x02, 0xBC};
    out.insert(out.end(), static_cast<std::size_t>(statusCells) + 1, 0x00);
    for (std::uint8_t c : cells) out.push_back(display_order(c));
    out.insert(out.end(), {0x10, 0x03});
    return out;
}

}  // namespace ecexpect
