// A descriptor of our own on the port a driver opens (the driver's side of
// a pseudo-terminal), taken before the driver opens it: whether some other
// descriptor holds the port's lock, how many bytes from the device wait for
// the driver to read them, and filling the line towards the device.
// Header-only and free of the test framework, so benchmarks can use it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

class PortProbe {
public:
    explicit PortProbe(const std::string &path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    }
    ~PortProbe() { ::close(fd_); }
    PortProbe(const PortProbe &) = delete;
    PortProbe &operator=(const PortProbe &) = delete;

    // True while some other descriptor holds the port's lock (the driver
    // takes the port exclusively).
    bool held() const
    {
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return true;
        ::flock(fd_, LOCK_UN);
        return false;
    }

    // Bytes waiting to be read on the driver's side of the line.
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

    // Fills the line towards the device until it takes no more: with the
    // device not reading, the driver's next write is refused.
    // The line frees room in steps, so it counts as full only when it took
    // nothing, not even single bytes, for a while.
    std::size_t fill() const
    {
        std::size_t total = 0;
        unsigned char block[256] = {};
        for (int idle = 0; idle < 5;) {
            std::size_t before = total;
            for (std::size_t size : {sizeof block, std::size_t{1}}) {
                for (ssize_t n; (n = ::write(fd_, block, size)) > 0;) total += static_cast<std::size_t>(n);
            }
            idle = total == before ? idle + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return total;
    }

protected:
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace testsupport
