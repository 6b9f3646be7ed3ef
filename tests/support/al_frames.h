// Alva frames as the display's protocol describes them, written out for
// tests independently of the driver's own frame builder.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport::alva_frames {

using Bytes = std::vector<std::uint8_t>;

inline const Bytes identityRequest{0x1B, 0x46, 0x55, 0x4E, 0x06, 0x0D};

// The display's identity message: ESC 'I' 'D' '=' id.
inline Bytes identity(std::uint8_t id) { return {0x1B, 0x49, 0x44, 0x3D, id}; }

// Write cells: CR ESC 'B' start length, the patterns, CR.
inline Bytes write_cells(std::uint8_t start, const Bytes &patterns)
{
    Bytes out;
    out.reserve(patterns.size() + 6);
    for (std::uint8_t b : {std::uint8_t{0x0D}, std::uint8_t{0x1B}, std::uint8_t{0x42}, start,
                           static_cast<std::uint8_t>(patterns.size())})
        out.push_back(b);
    out.insert(out.end(), patterns.begin(), patterns.end());
    out.push_back(0x0D);
    return out;
}

}  // namespace testsupport::alva_frames
