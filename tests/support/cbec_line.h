// A second descriptor on the device side of a pseudo-terminal, for tests of
// displays that speak first or answer within a few milliseconds:
// - configured() tells when a driver has opened and set up the port (the
//   driver's raw line switches on CLOCAL, which a fresh pseudo-terminal
//   lacks), so that bytes sent from then on are not dropped by the open;
// - pending() (from PortProbe) counts the bytes waiting for the driver to
//   read them, so that a test calls the driver only once a whole report has
//   arrived.
// Header-only and free of the test framework, so benchmarks can use it too.
#pragma once

#include "port_probe.h"

#include <chrono>
#include <string>
#include <termios.h>
#include <thread>

namespace testsupport {

class LineWatch : public PortProbe {
public:
    explicit LineWatch(const std::string &path) : PortProbe(path) { forget_configuration(); }

    // Clears CLOCAL, so that the next open of the port can be seen.
    void forget_configuration()
    {
        termios tio{};
        if (::tcgetattr(fd(), &tio) != 0) return;
        tio.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
        ::tcsetattr(fd(), TCSANOW, &tio);
    }

    bool configured() const
    {
        termios tio{};
        return ::tcgetattr(fd(), &tio) == 0 && (tio.c_cflag & CLOCAL);
    }

    // Waits until a driver has set up the port; the open drops pending
    // bytes right after that, so a little more time is given to it.
    bool wait_configured(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!configured()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }
};

}  // namespace testsupport
