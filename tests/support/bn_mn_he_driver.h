// Helpers for the tests of the BrailleNote, TechniBraille Manager and
// Hermes plug-ins: the six entry points and the support functions of a
// plug-in loaded directly, a probe on the pseudo-terminal that sees what
// waits for the driver and whether the driver holds the port, and a clock.
#pragma once

#include "plugin.h"
#include "pty_device.h"
#include "taktilo.h"

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

struct DisplayDriver {
    explicit DisplayDriver(const std::string &module) : plugin(module) {}
    Plugin plugin;
    const char *(*identbrl)() = plugin.fn<const char *()>("identbrl");
    char (*initbrl)(display_info *, const char *) = plugin.fn<char(display_info *, const char *)>("initbrl");
    void (*closebrl)(display_info *) = plugin.fn<void(display_info *)>("closebrl");
    void (*writebrl)(display_info *) = plugin.fn<void(display_info *)>("writebrl");
    key_event (*readbrl)() = plugin.fn<key_event()>("readbrl");
    void (*setbrlstat)(const unsigned char *) = plugin.fn<void(const unsigned char *)>("setbrlstat");
    const char *(*geterror)() = plugin.fn<const char *()>("taktiloi_geterror");
    int (*safe_read)(int, unsigned char *, int) = plugin.fn<int(int, unsigned char *, int)>("taktiloi_safe_read");
};

// A descriptor of our own on the device side the driver opens, taken
// before the driver opens it (the driver takes the port exclusively).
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

    // True while some other descriptor holds the port's lock.
    bool held() const
    {
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return true;
        ::flock(fd_, LOCK_UN);
        return false;
    }

    // Bytes waiting to be read on the driver's side of the line.
    int waiting() const
    {
        int n = 0;
        ::ioctl(fd_, FIONREAD, &n);
        return n;
    }

    bool wait_waiting(int count, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (waiting() < count) {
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

private:
    int fd_;
};

// What the driver wrote, once `count` bytes have come and the line has been
// quiet for a moment; with a count of 0, after giving the driver that moment.
inline Bytes written(const PtyDevice &device, std::size_t count)
{
    if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (!device.wait_for(count)) return device.received();
    return device.wait_quiet();
}

// Milliseconds since `start`.
inline long long elapsed_ms(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Calls `read` until it gives a key other than KEY_NONE or the time is up.
template <class Read>
key_event next_key(Read read, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        key_event key = read();
        if (key.type != KEY_NONE || std::chrono::steady_clock::now() >= end) return key;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace testsupport
