// The error text and the log of a library. Each library (display and
// keyboard) holds one ErrorText of its own.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log_sink.h"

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
// 7 debugging) and a message. It is silent unless its switch is set
// (TAKTILO_LOG or KLAVO_LOG, log_sink.h).
__attribute__((format(printf, 2, 3))) inline void log(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    logging::vlog(priority, format, args);
    va_end(args);
}

}  // namespace taktilo
