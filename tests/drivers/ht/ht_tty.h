// Looking at the pseudo-terminal from the driver's side, through the
// descriptors of this process that hold it: what line settings it carries,
// and how many bytes wait to be read.
#pragma once

#include "descriptors.h"

#include <chrono>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace httest {

// Line settings of the terminal at path (they belong to the terminal, so
// any descriptor of it shows them).
inline bool line_settings(const std::string &path, termios &tio)
{
    auto fds = testsupport::descriptors_of(path);
    return !fds.empty() && ::tcgetattr(fds.front(), &tio) == 0;
}

// Bytes the device sent that nobody has read yet.
inline int pending(const std::string &path)
{
    auto fds = testsupport::descriptors_of(path);
    int count = -1;
    if (fds.empty() || ::ioctl(fds.front(), FIONREAD, &count) != 0) return -1;
    return count;
}

// Waits until at least count bytes wait to be read.
inline bool wait_pending(const std::string &path, int count,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pending(path) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace httest
