// Baum Vario bytes as the display's protocol describes them, written out
// for tests independently of the driver's own frame builder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport::vario_frames {

using Bytes = std::vector<std::uint8_t>;

inline const Bytes identityQuery{0x1B, 0x84};
inline const Bytes oldVarioAnswer{0x1B, 0x01, 0x28};

// ESC 0x84 and sixteen identity characters; the model character is the
// twelfth of them (byte 13 of the answer).
inline Bytes identity_answer(std::uint8_t model)
{
    const std::string text = "VarioEmul1 ?V1.2";
    Bytes out(2 + text.size());
    out[0] = 0x1B;
    out[1] = 0x84;
    std::copy(text.begin(), text.end(), out.begin() + 2);
    out[13] = model;
    return out;
}

// Write all cells: ESC 0x01, then every pattern, an ESC pattern twice.
inline Bytes all_cells(const Bytes &cells)
{
    Bytes out{0x1B, 0x01};
    for (std::uint8_t c : cells) {
        if (c == 0x1B) out.push_back(0x1B);
        out.push_back(c);
    }
    return out;
}

}  // namespace testsupport::vario_frames
