// Key names that carry braille dots, as the virtual displays with a space
// bar accept them: "space+125" is the space bar held with dots 1, 2 and 5.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

// The dots byte (bit n-1 = dot n) of a run of dot digits "1" to "8", each at
// most once; nothing for an empty run or any other character.
inline std::optional<std::uint8_t> dots_from_digits(std::string_view digits)
{
    if (digits.empty()) return std::nullopt;
    std::uint8_t dots = 0;
    for (char c : digits) {
        if (c < '1' || c > '8') return std::nullopt;
        const auto bit = static_cast<std::uint8_t>(1u << (c - '1'));
        if (dots & bit) return std::nullopt;
        dots |= bit;
    }
    return dots;
}

// For "space+<dots>": the dots after the prefix, or nothing.
inline std::optional<std::uint8_t> space_chord(std::string_view name)
{
    constexpr std::string_view prefix = "space+";
    if (!name.starts_with(prefix)) return std::nullopt;
    return dots_from_digits(name.substr(prefix.size()));
}

}  // namespace sim
