// Alva frames as the display's protocol describes them, written out for
// tests independently of the driver's own frame builder. The identity
// exchange is the one the emulator's description states (sim/al/al.cpp).
#pragma once

#include "emulator.h"

#include <cstdint>
#include <vector>

namespace testsupport::alva_frames {

using Bytes = std::vector<std::uint8_t>;

// ESC "FUN" 0x06 CR.
inline const Bytes &identityRequest() { return sim::description("al").request; }

// The display's identity message: ESC 'I' 'D' '=' id.
inline Bytes identity(std::uint8_t id)
{
    Bytes answer = sim::description("al").answer;
    answer.back() = id;
    return answer;
}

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
