// Exported names of the support layer. Compiled once with SUPPORT_PREFIX
// taktiloi (display plug-ins) and once with klavoi (keyboard plug-ins); the
// functions only forward to the plug-in's own internal copy.
#include "clock.h"
#include "support.h"

#include "log_sink.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#ifndef SUPPORT_PREFIX
#error "SUPPORT_PREFIX must name the export prefix"
#endif
#ifndef SUPPORT_KIND
#error "SUPPORT_KIND must name the plug-in kind: brl (displays) or brd (keyboards)"
#endif

#define SUPPORT_CAT2(a, b) a##_##b
#define SUPPORT_CAT(a, b) SUPPORT_CAT2(a, b)
#define SUPPORT_NAME(name) SUPPORT_CAT(SUPPORT_PREFIX, name)
#define SUPPORT_PASTE2(a, b) a##b
#define SUPPORT_PASTE(a, b) SUPPORT_PASTE2(a, b)
#define SUPPORT_ENTRY(name) SUPPORT_PASTE(name, SUPPORT_KIND)
#define SUPPORT_EXPORT extern "C" __attribute__((visibility("default")))
#define SUPPORT_STR2(a) #a
#define SUPPORT_STR(a) SUPPORT_STR2(a)

namespace {

// The plug-in logs under its library's switch and names itself by its
// module name (the file name without the version suffix), set when the
// plug-in is loaded.
struct LogIdentity {
    LogIdentity()
    {
        const bool display = std::strcmp(SUPPORT_STR(SUPPORT_PREFIX), "taktiloi") == 0;
        char module[64] = {};
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(&support::delay), &info) && info.dli_fname) {
            const char *base = std::strrchr(info.dli_fname, '/');
            std::snprintf(module, sizeof module, "%s", base ? base + 1 : info.dli_fname);
            if (char *suffix = std::strrchr(module, '-')) *suffix = '\0';
        } else {
            std::snprintf(module, sizeof module, "%s", display ? "libtaktilo driver" : "libklavo driver");
        }
        taktilo::logging::set_identity(display ? "TAKTILO_LOG" : "KLAVO_LOG", module);
    }
};
const LogIdentity logIdentity;

}  // namespace

SUPPORT_EXPORT int SUPPORT_NAME(seterror)(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = support::vseterror(format, args);
    va_end(args);
    return result;
}

SUPPORT_EXPORT const char *SUPPORT_NAME(geterror)(void) { return support::geterror(); }

// The text whole, and its brief form with the reason before the subject:
// what the library puts behind its own words, so that the reason is not
// cut off there.
SUPPORT_EXPORT const char *SUPPORT_NAME(geterrorfull)(void) { return support::geterror_whole(); }

SUPPORT_EXPORT const char *SUPPORT_NAME(geterrorbrief)(void) { return support::geterror_brief(); }

SUPPORT_EXPORT void SUPPORT_NAME(log)(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    support::vlog(priority, format, args);
    va_end(args);
}

SUPPORT_EXPORT void SUPPORT_NAME(delay)(int ms) { support::delay(ms); }

SUPPORT_EXPORT int SUPPORT_NAME(open_serial)(const char *device, int databits, signed char parity,
                                             signed char stopbits, int speed)
{
    return support::open_serial(device, databits, parity, stopbits, speed);
}

SUPPORT_EXPORT int SUPPORT_NAME(safe_read)(int port, unsigned char *buffer, int count)
{
    return support::safe_read(port, buffer, count);
}

SUPPORT_EXPORT int SUPPORT_NAME(safe_write)(int port, const unsigned char *buffer, int count)
{
    return support::safe_write(port, buffer, count);
}

SUPPORT_EXPORT int SUPPORT_NAME(close_serial)(void) { return support::close_serial(); }

// The plug-in's line for the library that waits for keys: pollbrl/pollbrd
// gives the port's descriptor (-1 when the plug-in has no port, as the None
// and Text displays), checkbrl/checkbrd 1 while the line is up and 0 once it
// hung up or failed (errno then holds the reason), until the port opens again.
// Weak: a plug-in whose link is not a line of the support layer (BrlAPI's
// connection, which its client library makes and holds) gives its own.
SUPPORT_EXPORT __attribute__((weak)) int SUPPORT_ENTRY(poll)(void) { return support::port_descriptor(); }

SUPPORT_EXPORT __attribute__((weak)) int SUPPORT_ENTRY(check)(void) { return support::serial_line_up(); }

// The plug-in's clock for tests: puts the plug-in on the virtual clock for
// as long as it stays loaded and gives its state (clock.h).
SUPPORT_EXPORT support_virtual_clock *SUPPORT_NAME(virtual_clock)(void) { return support::use_virtual_clock(); }

// Priority setters kept for callers of older plug-ins; the log has no
// output, so there is nothing for them to set.
SUPPORT_EXPORT void SetLogPrio(int) {}
SUPPORT_EXPORT void SetErrPrio(int) {}
