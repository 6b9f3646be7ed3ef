// TechniBraille Manager protocol: what little is known of it. The refresh
// does not carry the cells; it is the same fixed message every time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mn {

constexpr int cells = 40;
constexpr int rows = 1;

// "test" and its terminating zero byte.
constexpr std::array<std::uint8_t, 5> refreshMessage{0x74, 0x65, 0x73, 0x74, 0x00};

// Reserved for a frame of every cell doubled plus a header; not yet filled.
constexpr std::size_t frameSize = 2 * cells + 2;

}  // namespace mn
