// What a CombiBraille display should receive, worked out from its
// description independently of the driver's tables.
#pragma once

#include "dot_order.h"
#include "pty_device.h"

#include <cstdint>
#include <vector>

namespace cbexpect {

using testsupport::Bytes;

// Dots 1-3 stay in bits 0-2; dot 4 -> bit 7, 5 -> 6, 6 -> 5, 7 -> 3, 8 -> 4.
inline std::uint8_t display_order(std::uint8_t dots) { return testsupport::reorder_dots(dots, {0, 1, 2, 7, 6, 5, 3, 4}); }

inline const Bytes query{0x1B, 0x3F};

// ESC 'B', five blank status cells, the converted cells, ESC doubled.
inline Bytes frame(const std::vector<std::uint8_t> &cells)
{
    Bytes out{0x1B, 0x42, 0, 0, 0, 0, 0};
    for (std::uint8_t c : cells) {
        std::uint8_t b = display_order(c);
        out.push_back(b);
        if (b == 0x1B) out.push_back(0x1B);
    }
    return out;
}

}  // namespace cbexpect
