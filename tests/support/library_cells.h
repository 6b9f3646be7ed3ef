// What the library shows on a display: its banner TAKTILO_VERSION_TEXT in
// the built-in table, read off the table's grid by hand, and a line of text
// through the table in force.
#pragma once

#include "taktilo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// l i b t a k t i l o, space, 0 . 9 . 1 2: the cells of the first refresh
// after a successful open.
inline const std::vector<std::uint8_t> bannerCells{0x07, 0x0A, 0x03, 0x1E, 0x01, 0x05, 0x1E, 0x0A, 0x07,
                                                   0x15, 0x00, 0x34, 0x28, 0x14, 0x28, 0x02, 0x06};

// The cells of `text` on a line of `width` cells, blank (a space) after the
// text; characters past the width are dropped.
inline std::vector<std::uint8_t> line_cells(const std::string &text, std::size_t width)
{
    std::vector<std::uint8_t> cells(width, taktilo_ascii2braille(' '));
    for (std::size_t i = 0; i < text.size() && i < width; ++i)
        cells[i] = taktilo_ascii2braille(static_cast<unsigned char>(text[i]));
    return cells;
}

}  // namespace testsupport
