// What a piece of code writes to the standard output or the standard error:
// the descriptor is pointed at a temporary file while `body` runs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace testsupport {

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
    std::string out;
    ::lseek(file, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(file);
    ::unlink(name);
    return out;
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

}  // namespace testsupport
