// The Handy Tech refresh as the display's description gives it, written out
// for tests independently of the driver: the start byte 0x01, the status
// patterns, then the cells.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace httest
