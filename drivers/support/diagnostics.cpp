// Error text and log of one driver plug-in (its pauses: clock.cpp).
#include "support.h"

#include "log_sink.h"

#include <cstdio>

namespace support {
namespace {

struct Diagnostics {
    char errorText[errorTextSize] = {};
};
Diagnostics state;

}  // namespace

int vseterror(const char *format, va_list args)
{
    // Format aside first: a value may be the error text itself.
    char text[errorTextSize];
    int full = std::vsnprintf(text, sizeof text, format, args);
    if (full < 0) {
        text[0] = '\0';
        full = 0;
    }
    for (int i = 0; i < errorTextSize; ++i) {
        state.errorText[i] = text[i];
        if (text[i] == '\0') break;
    }
    state.errorText[errorTextSize - 1] = '\0';
    return full > errorTextSize - 1 ? -1 : full;
}

int seterror(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vseterror(format, args);
    va_end(args);
    return result;
}

const char *geterror() { return state.errorText; }

void vlog(int priority, const char *format, va_list args) { taktilo::logging::vlog(priority, format, args); }

void log(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(priority, format, args);
    va_end(args);
}

}  // namespace support
