// Where the log of a module goes. The log is silent unless the module's
// environment switch is set: TAKTILO_LOG for the display library and its
// plug-ins, KLAVO_LOG for the keyboard library and its plug-ins, with the
// value LEVEL (to standard error) or LEVEL:FILE (appended to FILE). LEVEL is
// a syslog priority, 0 to 7, or its name (error, warning, notice, info,
// debug); messages of that priority and more urgent ones are written, one
// line each: "MODULE: PRIORITY: MESSAGE". FILE may be a FIFO: one that
// nobody reads is said once on standard error and leaves the log silent,
// and lines a slow reader has no room for are dropped; no write waits.
//
// Header only, so that every module (each library, each plug-in) gets its
// own copy of the state: the names are hidden in each.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace taktilo::logging {

// Which switch the module reads, and how it names itself in the lines.
struct Identity {
    const char *variable = nullptr;  // nullptr: this module never logs
    char module[64] = {};
};

inline Identity &identity()
{
    static Identity id;
    return id;
}

inline void set_identity(const char *variable, const char *module)
{
    identity().variable = variable;
    std::snprintf(identity().module, sizeof identity().module, "%s", module);
}

inline constexpr const char *priorityNames[] = {"emergency", "alert", "critical", "error",
                                                "warning",   "notice", "info",    "debug"};

// A level word: a digit 0 to 7 or a priority name ("err" too). -1 if neither.
inline int parse_level(const char *word, std::size_t length)
{
    if (length == 1 && word[0] >= '0' && word[0] <= '7') return word[0] - '0';
    for (int p = 0; p < 8; ++p) {
        if (std::strlen(priorityNames[p]) == length && strncasecmp(word, priorityNames[p], length) == 0) return p;
    }
    if (length == 3 && strncasecmp(word, "err", 3) == 0) return 3;
    return -1;
}

struct Sink {
    std::string setting;  // the switch's value the sink was set up for
    bool configured = false;
    int level = -1;   // -1: nothing is written
    int fd = -1;
    bool ownFd = false;
    bool pipe = false;  // a FIFO: its reader may go away
};

inline Sink &sink()
{
    static Sink s;
    return s;
}

// Says on standard error why the switch's value is not used.
inline void complain(const char *what, const char *detail)
{
    char line[512];
    int n = std::snprintf(line, sizeof line, "%s: %s: %s%s\n", identity().module, identity().variable, what, detail);
    if (n < 0) return;
    if (n >= static_cast<int>(sizeof line)) n = static_cast<int>(sizeof line) - 1;
    (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(n));
}

// Sets the sink up for the switch's value; a faulty value is said once on
// standard error and leaves the log silent.
inline void configure(Sink &s, const char *value)
{
    if (s.ownFd && s.fd >= 0) ::close(s.fd);
    s = Sink{};
    s.configured = true;
    if (!value) return;
    s.setting = value;
    const char *colon = std::strchr(value, ':');
    const std::size_t length = colon ? static_cast<std::size_t>(colon - value) : std::strlen(value);
    const int level = parse_level(value, length);
    if (level < 0) {
        complain(value, ": not a log level (0 to 7, error, warning, notice, info, debug)");
        return;
    }
    if (!colon || colon[1] == '\0') {
        s.level = level;
        s.fd = STDERR_FILENO;
        return;
    }
    // Opened without waiting: a FIFO that nobody reads fails at once
    // (ENXIO) and the module goes on without a log. The descriptor stays
    // non-blocking, so that a reader that falls behind costs lines, never
    // the application's time.
    int fd = ::open(colon + 1, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        char detail[300];
        std::snprintf(detail, sizeof detail, "%s: %s", colon + 1, std::strerror(errno));
        complain("cannot open the log file ", detail);
        return;
    }
    struct stat about {};
    s.level = level;
    s.fd = fd;
    s.ownFd = true;
    s.pipe = ::fstat(fd, &about) == 0 && S_ISFIFO(about.st_mode);
}

// Writes a line to a FIFO without the signal a write raises when its reader
// has gone: the signal is held back in this thread, and taken away if the
// write raised it.
inline void write_to_pipe(int fd, const char *line, std::size_t length)
{
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    if (pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) != 0) return;
    const ssize_t written = ::write(fd, line, length);
    if (written < 0 && errno == EPIPE && !alreadyPending) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// A process with elevated privileges takes no direction from its
// environment: a file named there could be one its user may not write.
inline bool switches_allowed() { return getauxval(AT_SECURE) == 0; }

// The value of an environment switch (TAKTILO_CONFIG and the like), or
// nullptr when it is not set, empty, or the process is privileged.
inline const char *switch_value(const char *name)
{
    if (!switches_allowed()) return nullptr;
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

__attribute__((format(printf, 2, 0))) inline void vlog(int priority, const char *format, va_list args)
{
    const Identity &id = identity();
    if (!id.variable || !switches_allowed()) return;
    const char *value = std::getenv(id.variable);
    Sink &s = sink();
    if (!value) {
        if (s.configured && !s.setting.empty()) configure(s, nullptr);
        return;
    }
    if (!s.configured || s.setting != value) configure(s, value);
    if (s.fd < 0 || priority > s.level) return;

    // One write per line, so that lines of several modules appending to
    // one file stay whole.
    char line[1024];
    const char *name = priority >= 0 && priority < 8 ? priorityNames[priority] : "log";
    int used = std::snprintf(line, sizeof line, "%s: %s: ", id.module, name);
    if (used < 0) return;
    int n = std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used), format, args);
    if (n < 0) n = 0;
    used += n;
    if (used > static_cast<int>(sizeof line) - 2) used = static_cast<int>(sizeof line) - 2;
    if (used > 0 && line[used - 1] == '\n') --used;  // a message written as a line
    line[used++] = '\n';
    if (s.pipe)
        write_to_pipe(s.fd, line, static_cast<std::size_t>(used));
    else
        (void)!::write(s.fd, line, static_cast<std::size_t>(used));
}

}  // namespace taktilo::logging
