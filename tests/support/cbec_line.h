// A second descriptor on the device side of a pseudo-terminal, for tests of
// displays that speak first or answer within a few milliseconds:
// - configured() tells when a driver has opened and set up the port (the
//   driver's raw line switches on CLOCAL, which a fresh pseudo-terminal
//   lacks), so that bytes sent from then on are not dropped by the open;
// - pending() counts the bytes waiting for the driver to read them, so that
//   a test calls the driver only once a whole report has arrived.
// Header-only and free of the test framework, so benchmarks can use it too.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

class LineWatch {
public:
    explicit LineWatch(const std::string &path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        forget_configuration();
    }
    ~LineWatch() { ::close(fd_); }
    LineWatch(const LineWatch &) = delete;
    LineWatch &operator=(const LineWatch &) = delete;

    // Clears CLOCAL, so that the next open of the port can be seen.
    void forget_configuration()
    {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) return;
        tio.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }

    bool configured() const
    {
        termios tio{};
        return ::tcgetattr(fd_, &tio) == 0 && (tio.c_cflag & CLOCAL);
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

    int pending() const
    {
        int n = 0;
        return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
    }

    bool wait_pending(int count, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (pending() < count) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    int fd_;
};

}  // namespace testsupport
