// A display plug-in loaded directly, for tests that call its six entry
// points and the support layer's exported functions themselves; and what
// such tests share: a timed initbrl, the port that cannot be opened, whether
// the driver let go of its port, what the driver wrote, and a display that
// speaks first.
#pragma once

#include "brl_driver.h"
#include "cbec_line.h"
#include "plugin.h"
#include "pty_device.h"
#include "taktilo.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct DisplayDriver {
    // From the build tree, or from `dir` alone where one is given.
    explicit DisplayDriver(const std::string &module, const char *dir = nullptr) : plugin(module, dir) {}
    Plugin plugin;
    DisplayEntries entries = plugin.bind(displayEntries);
    decltype(DisplayEntries::identbrl) identbrl = entries.identbrl;
    decltype(DisplayEntries::initbrl) initbrl = entries.initbrl;
    decltype(DisplayEntries::closebrl) closebrl = entries.closebrl;
    decltype(DisplayEntries::writebrl) writebrl = entries.writebrl;
    decltype(DisplayEntries::readbrl) readbrl = entries.readbrl;
    decltype(DisplayEntries::setbrlstat) setbrlstat = entries.setbrlstat;
    const char *(*geterror)() = plugin.fn<const char *()>("taktiloi_geterror");
    int (*seterror)(const char *, ...) = plugin.fn<int(const char *, ...)>("taktiloi_seterror");
    int (*safe_read)(int, unsigned char *, int) = plugin.fn<int(int, unsigned char *, int)>("taktiloi_safe_read");

    // The record of the last init() and how long that call took.
    display_info info{};
    std::chrono::milliseconds took{};

    // initbrl on a fresh record.
    char init(const std::string &device)
    {
        info = display_info{};
        const auto start = std::chrono::steady_clock::now();
        const char ok = initbrl(&info, device.c_str());
        took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return ok;
    }
};

// Reads routing keys as an application does that redraws after each key,
// until `count` have come or the line has been quiet for two seconds; the
// cells of the keys in order. Every key must be a routing key.
inline std::vector<int> read_routing_redrawing(const DisplayDriver &driver, display_info &info, std::size_t count)
{
    std::vector<int> cells;
    auto lastKey = std::chrono::steady_clock::now();
    while (cells.size() < count && std::chrono::steady_clock::now() - lastKey < std::chrono::seconds(2)) {
        const key_event key = driver.readbrl();
        if (key.type == KEY_NONE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        EXPECT_EQ(key.type, KEY_ROUTING);
        cells.push_back(key.code);
        lastKey = std::chrono::steady_clock::now();
        info.dots[cells.size() % static_cast<std::size_t>(info.width)] ^= 0xFF;  // the application redraws
        driver.writebrl(&info);
    }
    return cells;
}

// A port that cannot be opened is refused within `within`, before any
// pause, with the text for it and no buffers. Returns the record initbrl
// left.
inline display_info expect_port_refused(const DisplayDriver &driver,
                                        std::chrono::milliseconds within = std::chrono::milliseconds(1000))
{
    display_info info{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.initbrl(&info, "/nonexistent/braille-display"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, within) << "no pause without a port";
    EXPECT_STREQ(driver.geterror(), "Port open failed dev: /nonexistent/braille-display: No such file or directory");
    EXPECT_EQ(info.dots, nullptr);
    EXPECT_EQ(info.text, nullptr);
    return info;
}

// Another plug-in can take the port: the driver has let it go.
inline bool port_free(const std::string &path, int baud = 9600)
{
    Plugin other("libtaktilono");
    auto open = other.fn<int(const char *, int, signed char, signed char, int)>("taktiloi_open_serial");
    auto close = other.fn<int()>("taktiloi_close_serial");
    const int ok = open(path.c_str(), 8, 0, 1, baud);
    close();
    return ok == 1;
}

// Opens the driver on a display that answers through `responder`, and
// forgets what the opening wrote once the line is quiet.
inline void open_answered(DisplayDriver &driver, PtyDevice &device, PtyDevice::Responder responder)
{
    device.set_responder(std::move(responder));
    ASSERT_EQ(driver.init(device.path()), 1) << driver.geterror();
    device.wait_quiet(std::chrono::milliseconds(50));
    device.clear();
}

// What the driver wrote, once `count` bytes have come and the line has been
// quiet for a moment; with a count of 0, after giving the driver that moment
// (the fixture's quiet wait counts from the last byte it ever saw).
inline Bytes written(const PtyDevice &device, std::size_t count)
{
    if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (!device.wait_for(count)) return device.received();
    return device.wait_quiet();
}

// The same as "01 1B 7F", for comparing with frames written out in hex.
inline std::string written_hex(const PtyDevice &device, std::size_t count = 0)
{
    return hex(written(device, count));
}

// What one writebrl of the record of the driver's last init() sends, in hex.
inline std::string refresh_hex(DisplayDriver &driver, PtyDevice &device)
{
    device.clear();
    driver.writebrl(&driver.info);
    return written_hex(device);
}

// Sends `bytes` by itself once the driver has opened and set up the line,
// `later` after that, for displays that speak first; nothing for an empty
// list. The destructor waits for the sending.
class Announcement {
public:
    Announcement(LineWatch &watch, PtyDevice &device, Bytes bytes,
                 std::chrono::milliseconds later = std::chrono::milliseconds(0))
    {
        if (bytes.empty()) return;
        watch.forget_configuration();
        thread_ = std::thread([&watch, &device, bytes, later] {
            if (!watch.wait_configured()) return;
            std::this_thread::sleep_for(later);
            device.send(bytes);
        });
    }
    ~Announcement()
    {
        if (thread_.joinable()) thread_.join();
    }
    Announcement(const Announcement &) = delete;
    Announcement &operator=(const Announcement &) = delete;

private:
    std::thread thread_;
};

}  // namespace testsupport
