// Key names as the virtual devices accept them: numbered keys ("f3",
// "thumb2") and, on displays with a space bar, chords of dots with it
// ("space+125" is the space bar held with dots 1, 2 and 5).
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

// For "<prefix><n>" with n from `first` to `last`: n; nothing for any other name.
inline std::optional<int> numbered_key(std::string_view name, std::string_view prefix, int first, int last)
{
    if (!name.starts_with(prefix)) return std::nullopt;
    int n = 0;
    const char *end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data() + prefix.size(), end, n);
    if (ec != std::errc() || ptr != end || n < first || n > last) return std::nullopt;
    return n;
}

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
