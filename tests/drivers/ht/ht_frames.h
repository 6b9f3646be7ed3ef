// The Handy Tech refresh as the display's description gives it, written out
// for tests independently of the driver: the start byte 0x01, the status
// patterns, then the cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace httest {

using Bytes = std::vector<std::uint8_t>;

// `dots` padded with blank cells to `cells` cells.
inline Bytes refresh_frame(const Bytes &status, const Bytes &dots, std::size_t cells)
{
    Bytes f{0x01};
    f.insert(f.end(), status.begin(), status.end());
    f.insert(f.end(), dots.begin(), dots.end());
    f.resize(1 + status.size() + cells, 0x00);
    return f;
}

// The display's answers to the reset bytes 0xFF in `chunk`: 0xFE and its
// identity byte each. 0x00 names no model of the driver's table.
inline Bytes reset_answers(std::span<const std::uint8_t> chunk, std::uint8_t identity = 0x00)
{
    Bytes out;
    for (std::uint8_t b : chunk)
        if (b == 0xFF) out.insert(out.end(), {0xFE, identity});
    return out;
}

}  // namespace httest
