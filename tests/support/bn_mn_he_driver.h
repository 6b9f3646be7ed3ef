// Helpers for the tests of the BrailleNote, TechniBraille Manager and
// Hermes plug-ins: a display that answers the driver's first request, the
// plug-in opened on it, and checks all three share.
#pragma once

#include "display_driver.h"
#include "library_cells.h"
#include "port_probe.h"
#include "pty_device.h"
#include "taktilo.h"
#include "waits.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>

namespace testsupport {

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
        took = ms_since(start);
        requestAfter = request_after(start);
    }
};

// An answer to the driver's first request that the driver refuses, and the
// driver's text for it; printed in the names of the cases.
struct FailedAnswer {
    Bytes answer;
    const char *text;
};

inline std::ostream &operator<<(std::ostream &out, const FailedAnswer &a)
{
    return out << (a.answer.empty() ? std::string("no answer") : hex(a.answer)) << ", " << a.text;
}

// A port that cannot be opened is refused at once, before any pause; a
// closebrl after that releases nothing.
inline void expect_port_refused(const std::string &module)
{
    DisplayDriver driver(module);
    display_info info = expect_port_refused(driver);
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

// Opened on a display that answers with `refused.answer`: initbrl fails with
// the text for it after sending `request` alone, and releases everything.
inline void expect_refused(OpenedDriver &d, const FailedAnswer &refused, const Bytes &request)
{
    d.open();
    EXPECT_EQ(d.ok, 0);
    EXPECT_STREQ(d.driver.geterror(), refused.text);
    EXPECT_EQ(d.device.received(), request);
    expect_released(d);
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
