// The run of cells that changed between two contents of a line: the first
// and the last cell that differ, both included. Displays that take a part
// of their line send this run (and the unchanged cells inside it) only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

namespace support {

struct Run {
    int first;
    int last;
    int length() const { return last - first + 1; }
};

// Over the cells both contents have; nothing when they are equal there.
inline std::optional<Run> changed_run(std::span<const std::uint8_t> now, std::span<const std::uint8_t> before)
{
    const std::size_t cells = std::min(now.size(), before.size());
    std::size_t first = 0;
    while (first < cells && now[first] == before[first]) ++first;
    if (first == cells) return std::nullopt;
    std::size_t last = cells - 1;
    while (now[last] == before[last]) --last;
    return Run{static_cast<int>(first), static_cast<int>(last)};
}

}  // namespace support
