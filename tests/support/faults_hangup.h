// Hanging up a pseudo-terminal device and waiting until the line is really
// down. PtyDevice::hang_up closes the device end, but the kernel hangs the
// line up only once nothing uses that end any more, and the fixture's reader
// thread may still be polling it: until then the driver's writes still
// succeed. This waits until the driver's side sees the hang-up.
#pragma once

#include "pty_device.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace testsupport {

// Returns false when the line did not go down within `timeout`.
inline bool hang_up_and_wait(PtyDevice &device,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
{
    const int fd = ::open(device.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    device.hang_up();
    if (fd < 0) return false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    bool down = false;
    while (!down && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        down = ::poll(&p, 1, 10) > 0 && (p.revents & POLLHUP);
    }
    ::close(fd);
    return down;
}

}  // namespace testsupport
