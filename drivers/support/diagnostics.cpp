// Error text and log of one driver plug-in (its pauses: clock.cpp).
#include "support.h"

#include "log_sink.h"

#include <cstdio>
#include <cstring>

namespace support {
namespace {

struct Diagnostics {
    char errorText[errorTextSize] = {};
    // The text whole, and its brief form (the reason before the subject):
    // what the library takes, so that a reason is not lost behind its
    // own words. Static, so that a failing open leaves no memory behind.
    char wholeText[wholeTextSize] = {};
    char briefText[wholeTextSize] = {};
};
Diagnostics state;

}  // namespace

namespace {

// Formats into `out` (cut at wholeTextSize - 1, far beyond any device name);
// returns the length the whole text has.
__attribute__((format(printf, 2, 0))) int format_into(char (&out)[wholeTextSize], const char *format, va_list args)
{
    const int length = std::vsnprintf(out, sizeof out, format, args);
    if (length < 0) {
        out[0] = '\0';
        return 0;
    }
    return length;
}

// The 99 characters from `text`, and the whole and brief forms kept; the
// texts are formatted aside first, so a value may be one of the old texts.
int keep(const char *text, int length, const char *whole, const char *brief)
{
    const int n = length < errorTextSize - 1 ? length : errorTextSize - 1;
    std::memcpy(state.errorText, text, static_cast<std::size_t>(n));
    state.errorText[n] = '\0';
    std::snprintf(state.wholeText, sizeof state.wholeText, "%s", whole);
    std::snprintf(state.briefText, sizeof state.briefText, "%s", brief);
    return length > errorTextSize - 1 ? -1 : length;
}

}  // namespace

int vseterror(const char *format, va_list args)
{
    static char text[wholeTextSize];  // one caller at a time: the library holds the plug-in for it
    const int length = format_into(text, format, args);
    return keep(text, length, text, text);
}

int seterror(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vseterror(format, args);
    va_end(args);
    return result;
}

int seterror_fitted(const char *usual, const char *brief, ...)
{
    static char whole[wholeTextSize], shorter[wholeTextSize];
    va_list args;
    va_start(args, brief);
    va_list second;
    va_copy(second, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = format_into(whole, usual, args);
    format_into(shorter, brief, second);
#pragma GCC diagnostic pop
    va_end(second);
    va_end(args);
    if (length <= errorTextSize - 1) return keep(whole, length, whole, shorter);
    // The brief form in the 99 characters; the text counts as cut.
    keep(shorter, static_cast<int>(std::strlen(shorter)), whole, shorter);
    return -1;
}

const char *geterror() { return state.errorText; }

const char *geterror_whole() { return state.wholeText; }

const char *geterror_brief() { return state.briefText; }

void vlog(int priority, const char *format, va_list args) { taktilo::logging::vlog(priority, format, args); }

void log(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(priority, format, args);
    va_end(args);
}

}  // namespace support
