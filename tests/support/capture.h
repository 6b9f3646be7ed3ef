// What a piece of code writes to the standard output or the standard error:
// the descriptor is pointed at a temporary file while `body` runs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace testsupport {

// Everything in the temporary file `name`, open as `file`; the file is
// closed and removed.
inline std::string take_file(int file, const char *name)
{
    std::string out;
    ::lseek(file, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(file);
    ::unlink(name);
    return out;
}

// fd is 1 or 2; `stream` is the C stream that writes to it.
template <class F>
std::string capture_output(int fd, std::FILE *stream, F body)
{
    std::fflush(stream);
    char name[] = "/tmp/taktilo-capture-XXXXXX";
    const int file = ::mkstemp(name);
    if (file < 0) throw std::runtime_error("cannot create a file for the captured output");
    const int saved = ::dup(fd);
    ::dup2(file, fd);
    body();
    std::fflush(stream);
    ::dup2(saved, fd);
    ::close(saved);
    return take_file(file, name);
}

template <class F>
std::string capture_stdout(F body)
{
    return capture_output(1, stdout, body);
}

template <class F>
std::string capture_stderr(F body)
{
    return capture_output(2, stderr, body);
}

// What a piece of code writes to the log of the modules that read the
// switch `variable` (TAKTILO_LOG or KLAVO_LOG), at every priority: the
// switch points the log at a temporary file while `body` runs.
template <class F>
std::string capture_log(const char *variable, F body)
{
    char name[] = "/tmp/taktilo-log-XXXXXX";
    const int file = ::mkstemp(name);
    if (file < 0) throw std::runtime_error("cannot create a file for the log");
    ::setenv(variable, (std::string("debug:") + name).c_str(), 1);
    body();
    ::unsetenv(variable);
    return take_file(file, name);
}

// The lines of a log that begin with `prefix` ("libtaktilocb: info: "),
// each without the prefix.
inline std::string log_lines(const std::string &log, const std::string &prefix)
{
    std::string out;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        if (log.compare(at, prefix.size(), prefix) == 0) out += log.substr(at + prefix.size(), end - at - prefix.size()) + "\n";
        at = end + 1;
    }
    return out;
}

// Everything a piece of code writes: standard output, standard error and
// the log of the switch `variable`.
struct Output {
    std::string out, err, log;
};

template <class F>
Output capture_all(const char *variable, F body)
{
    Output o;
    o.err = capture_stderr([&] { o.out = capture_stdout([&] { o.log = capture_log(variable, body); }); });
    return o;
}

}  // namespace testsupport
