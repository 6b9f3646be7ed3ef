// Error text, log and pause of one driver plug-in.
#include "support.h"

#include "log_sink.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace support {
namespace {

struct Diagnostics {
    char errorText[errorTextSize] = {};
#ifdef SUPPORT_NO_PAUSES
    long long pausedMs = 0;     // asked for since the call began
    long long pauseBound = -1;  // the most the call may ask for; -1 no bound
    long long pausedTotal = 0;  // every pause since the plug-in was loaded
#endif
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

long long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const long long ms = static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
#ifdef SUPPORT_NO_PAUSES
    // Fuzz builds: the pauses that did not pass count on the clock, so that
    // a deadline is reached by waiting, as it would be.
    return ms + state.pausedTotal;
#else
    return ms;
#endif
}

void delay(int ms)
{
#ifdef SUPPORT_NO_PAUSES
    // Fuzz builds: the in-memory device has already sent everything, so no
    // time passes; what the call would have waited is added up instead, and
    // a call that would wait longer than its bound stops the run.
    if (ms <= 0) return;
    state.pausedMs += ms;
    state.pausedTotal += ms;
    if (state.pauseBound >= 0 && state.pausedMs > state.pauseBound) __builtin_trap();
#else
    if (ms <= 0) return;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // An absolute deadline resumes correctly after a signal.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
#endif
}

#ifdef SUPPORT_NO_PAUSES
namespace pauses {
void begin_call(long long boundMs)
{
    state.pausedMs = 0;
    state.pauseBound = boundMs;
}
long long asked() { return state.pausedMs; }
}  // namespace pauses
#endif

}  // namespace support
