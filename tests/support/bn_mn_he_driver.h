// Helpers for the tests of the BrailleNote, TechniBraille Manager and
// Hermes plug-ins: the six entry points and the support functions of a
// plug-in loaded directly, a probe on the pseudo-terminal that sees what
// waits for the driver and whether the driver holds the port, a display
// that answers the driver's first request, and checks all three share.
#pragma once

#include "plugin.h"
#include "pty_device.h"
#include "taktilo.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

// The library's banner "libtaktilo 0.9.12" in the built-in table, read off
// its grid: the cells of the first refresh after a successful open.
inline const Bytes bannerCells{0x07, 0x0A, 0x03, 0x1E, 0x01, 0x05, 0x1E, 0x0A, 0x07,
                               0x15, 0x00, 0x34, 0x28, 0x14, 0x28, 0x02, 0x06};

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

// A display on a pseudo-terminal that answers `request`, when it is the
// first thing the driver sends, with `answer`, and notes when it came.
struct AnsweringDisplay {
    explicit AnsweringDisplay(Bytes request = {}, Bytes answer = {})
    {
        if (request.empty()) return;
        device.set_responder([this, request, answer](std::span<const std::uint8_t>, const Bytes &all) {
            if (all != request) return Bytes{};
            requestAt = std::chrono::steady_clock::now().time_since_epoch().count();
            return answer;
        });
    }
    PtyDevice device;
    PortProbe probe{device.path()};
    std::atomic<std::chrono::steady_clock::rep> requestAt{0};

    // Milliseconds from `start` to the request.
    long long request_after(std::chrono::steady_clock::time_point start) const
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::time_point(steady_clock::duration(requestAt.load())) - start)
            .count();
    }
};

// A plug-in loaded directly and opened on such a display by open().
struct OpenedDriver : AnsweringDisplay {
    explicit OpenedDriver(const std::string &module, Bytes request = {}, Bytes answer = {})
        : AnsweringDisplay(std::move(request), std::move(answer)), driver(module)
    {
    }
    DisplayDriver driver;
    display_info info{};
    char ok = 0;
    long long requestAfter = 0;  // ms from the call to the request
    long long took = 0;          // ms the call took

    void open()
    {
        const auto start = std::chrono::steady_clock::now();
        ok = driver.initbrl(&info, device.path().c_str());
        took = elapsed_ms(start);
        requestAfter = request_after(start);
    }
};

// A port that cannot be opened is refused at once, before any pause.
inline void expect_port_refused(const std::string &module)
{
    DisplayDriver driver(module);
    display_info info{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.initbrl(&info, "/nonexistent/braille-display"), 0);
    EXPECT_LT(elapsed_ms(start), 1000);
    EXPECT_STREQ(driver.geterror(), "Error opening port");
    EXPECT_EQ(info.dots, nullptr);
    EXPECT_EQ(info.text, nullptr);
    driver.closebrl(&info);
}

// After a closebrl, a second one: the descriptor number the port had may
// now belong to someone else, and must stay open.
inline void expect_second_close_harmless(const DisplayDriver &driver, display_info &info)
{
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    driver.closebrl(&info);
    EXPECT_NE(::fcntl(other, F_GETFD), -1);
    ::close(other);
    EXPECT_EQ(info.width, -1);
}

// An open display of one row of `width` cells, its port held.
inline void expect_open_row(const OpenedDriver &d, int width)
{
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();
    EXPECT_EQ(d.info.width, width);
    EXPECT_EQ(d.info.height, 1);
    EXPECT_NE(d.info.dots, nullptr);
    EXPECT_NE(d.info.text, nullptr);
    EXPECT_TRUE(d.probe.held());
}

// Everything released: buffers, port, and the width set to -1.
inline void expect_released(const OpenedDriver &d)
{
    EXPECT_EQ(d.info.width, -1);
    EXPECT_EQ(d.info.dots, nullptr);
    EXPECT_EQ(d.info.text, nullptr);
    EXPECT_FALSE(d.probe.held());
}

// On an open display: a record without a dots buffer, or none at all,
// sends nothing; then closebrl, a harmless second closebrl, and a refresh
// after the close that sends nothing.
inline void expect_nothing_sent_without_dots_or_after_close(OpenedDriver &d)
{
    d.device.clear();
    display_info empty{};
    d.driver.writebrl(&empty);
    d.driver.writebrl(nullptr);
    EXPECT_TRUE(written(d.device, 0).empty());
    d.driver.closebrl(&d.info);
    expect_released(d);
    expect_second_close_harmless(d.driver, d.info);
    d.driver.writebrl(&d.info);
    EXPECT_TRUE(written(d.device, 0).empty());
}

}  // namespace testsupport
