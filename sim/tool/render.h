// What a virtual display shows, as text for a terminal: the cells as
// Unicode braille (U+2800 + the dots byte: dot n is bit n-1 in both), the
// text line where the device has one.
#pragma once

#include "emulator.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sim::tool {

// One braille pattern character per cell, UTF-8.
std::string braille(std::span<const std::uint8_t> cells);

// The device's text line made safe for a terminal: bytes 0xA0 to 0xFF read
// as Latin-1, every other byte outside printable ASCII shown as '?'.
std::string printable(std::string_view text);

// The screen on one line: status cells ("status ⠁⠃ | "), the cells, and
// " | " with the text line without its trailing spaces; a device without
// cells shows how many frames it has taken.
std::string screen_line(const Screen &screen);

// Terminal columns of a UTF-8 line whose characters are one column wide.
std::size_t columns(std::string_view utf8);

}  // namespace sim::tool
