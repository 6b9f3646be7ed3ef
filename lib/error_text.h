// The error text and the log of a library. Each library (display and
// keyboard) holds one ErrorText of its own.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace taktilo {

class ErrorText {
public:
    static constexpr int size = 100;  // at most 99 characters and the NUL

    // Replaces the text with the formatted message, cut to 99 characters.
    // The message is formatted aside first, so that the old text may be one
    // of its values ("... failed: %s" with the text itself).
    __attribute__((format(printf, 2, 0))) void vset(const char *format, va_list args)
    {
        char aside[size];
        if (std::vsnprintf(aside, sizeof aside, format, args) < 0) aside[0] = '\0';
        std::memcpy(text_, aside, sizeof aside);
        text_[size - 1] = '\0';
    }

    __attribute__((format(printf, 2, 3))) void set(const char *format, ...)
    {
        va_list args;
        va_start(args, format);
        vset(format, args);
        va_end(args);
    }

    const char *get() const { return text_; }

private:
    char text_[size] = {};
};

// The log takes a syslog priority (3 error, 5 notice, 6 information,
// 7 debugging) and a message, and produces no output. The messages are
// still written at their places: they are part of the library's vocabulary.
__attribute__((format(printf, 2, 3))) inline void log(int, const char *, ...) {}

}  // namespace taktilo
