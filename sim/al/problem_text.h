// printf-style texts for Emulator::problem(), bounded.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace sim {

// The attribute lets the compiler check the arguments against a literal format.
__attribute__((format(printf, 1, 2))) inline std::string problem_text(const char *format, ...)
{
    char text[160];
    va_list args;
    va_start(args, format);
    // A longer text is cut to 159 characters plus the terminating zero.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace sim
