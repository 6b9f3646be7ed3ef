// Texts of the virtual devices: problem reports for Emulator::problem(),
// formatted printf-style into a bounded buffer, and bytes written as hex.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

// Longer texts are cut at 159 characters.
__attribute__((format(printf, 1, 2))) inline std::string problem_text(const char *format, ...)
{
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// "0x1B".
inline std::string hex_byte(std::uint8_t b) { return problem_text("0x%02X", b); }

}  // namespace sim
