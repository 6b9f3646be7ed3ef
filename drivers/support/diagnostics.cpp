// Error text, log and pause of one driver plug-in.
#include "support.h"

#include "log_sink.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>

#ifdef SUPPORT_TEST_CLOCK
#include "test_clock.h"

#include <sys/ioctl.h>
#endif

namespace support {
namespace {

struct Diagnostics {
    char errorText[errorTextSize] = {};
    // The text whole, and its brief form (the reason before the subject):
    // what the library takes, so that a reason is not lost behind its
    // own words. Static, so that a failing open leaves no memory behind.
    char wholeText[wholeTextSize] = {};
    char briefText[wholeTextSize] = {};
#ifdef SUPPORT_NO_PAUSES
    long long pausedMs = 0;     // asked for since the call began
    long long pauseBound = -1;  // the most the call may ask for; -1 no bound
    long long pausedTotal = 0;  // every pause since the plug-in was loaded
#endif
};
Diagnostics state;

// Sleeps `ms` milliseconds of the real monotonic clock.
[[maybe_unused]] void sleep_ms(int ms)
{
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
}

long long real_now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

#ifdef SUPPORT_TEST_CLOCK
// A device thread that answers at once does so well within 250 ms, even on
// a loaded machine under the sanitizers; it is a small share of the pauses
// the drivers ask for.
support_test_clock_state testClock{0, 250, 0, {}};

// Bytes that stopped arriving this long ago are the device's whole answer.
constexpr int quietMs = 10;

long long real_now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The real part of a pause: until what the device sends in answer has
// come and the line has been quiet since, or at most `ms`. Returns the
// whole milliseconds spent, rounded down, so that the clock never counts
// a pause shorter than asked.
int wait_for_device(int ms)
{
    const int fd = port_descriptor();
    if (fd < 0) {
        sleep_ms(ms);
        return ms;
    }
    constexpr long long nsPerMs = 1000000;
    const long long start = real_now_ns();
    int seen = -1;
    long long changed = start;
    for (;;) {
        const long long now = real_now_ns();
        if (now - start >= ms * nsPerMs) return ms;
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) != 0) pending = 0;
        if (pending != seen) {
            seen = pending;
            changed = now;
        } else if (pending > 0 && now - changed >= quietMs * nsPerMs) {
            return static_cast<int>((now - start) / nsPerMs);
        }
        sleep_ms(1);
    }
}
#endif

}  // namespace

#ifdef SUPPORT_TEST_CLOCK
namespace test_clock {
void skip(int ms)
{
    if (ms > 0) testClock.skippedMs += ms;
}
int real_part(int ms) { return ms < testClock.realMs ? ms : testClock.realMs; }
}  // namespace test_clock
#endif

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

long long now_ms()
{
#ifdef SUPPORT_TEST_CLOCK
    return real_now_ms() + testClock.skippedMs;
#elif defined(SUPPORT_NO_PAUSES)
    // Fuzz builds: the pauses that did not pass count on the clock, so that
    // a deadline is reached by waiting, as it would be.
    return real_now_ms() + state.pausedTotal;
#else
    return real_now_ms();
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
#elif defined(SUPPORT_TEST_CLOCK)
    if (ms <= 0) return;
    if (testClock.count < static_cast<int>(sizeof testClock.pauses / sizeof testClock.pauses[0]))
        testClock.pauses[testClock.count] = ms;
    ++testClock.count;
    const int real = wait_for_device(test_clock::real_part(ms));
    test_clock::skip(ms - real);
#else
    sleep_ms(ms);
#endif
}

#ifdef SUPPORT_TEST_CLOCK
extern "C" __attribute__((visibility("default"))) support_test_clock_state *support_test_clock() { return &testClock; }
#endif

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
