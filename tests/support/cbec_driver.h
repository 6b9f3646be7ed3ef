// Shared pieces of the CombiBraille and EcoBraille driver tests: a
// pseudo-terminal device with a watch on its line, waiting for what the
// driver wrote, and reading one report.
#pragma once

#include "cbec_line.h"
#include "display_driver.h"
#include "pty_device.h"
#include "taktilo.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace testsupport {

struct Line {
    PtyDevice device;
    LineWatch watch{device.path()};
};

// What the driver wrote once `count` bytes came and the line stayed quiet.
inline Bytes settle(Line &line, std::size_t count)
{
    line.device.wait_for(count);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return line.device.received();
}

// Sends a report and reads one key once all of it is waiting.
inline key_event read_report(DisplayDriver &driver, Line &line, const Bytes &report)
{
    line.device.send(report);
    EXPECT_TRUE(line.watch.wait_pending(static_cast<int>(report.size())));
    return driver.readbrl();
}

// A key event with only the fields of its type set.
inline void expect_key(const key_event &key, int type, int code)
{
    EXPECT_EQ(key.type, type);
    if (type == KEY_NONE) return;
    EXPECT_EQ(key.code, code);
    EXPECT_EQ(key.dots, 0);
    EXPECT_EQ(key.spare, 0);
}

// " 00" n times, as hex() writes zero bytes after a first byte.
inline std::string zeros(int n)
{
    std::string z;
    for (int i = 0; i < n; ++i) z += " 00";
    return z;
}

}  // namespace testsupport

namespace testsupport {

// A burst of routing keys over cells 0, 1, ... from the virtual display,
// `gapsMs[i]` milliseconds before key i, while the application reads keys
// and redraws the display after each one it gets, as an application
// moving its cursor does. The routing codes in the order they came, after
// every key was sent and the line was read dry (or the time was up).
template <class Device>
std::vector<int> routing_burst(Device &device, const std::vector<int> &gapsMs)
{
    std::thread user([&device, gapsMs] {
        for (std::size_t i = 0; i < gapsMs.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gapsMs[i]));
            device.routing(static_cast<int>(i));
        }
    });
    std::vector<int> codes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (codes.size() < gapsMs.size() && std::chrono::steady_clock::now() < end) {
        const key_event key = taktilo_read();
        if (key.type == KEY_ROUTING) {
            codes.push_back(key.code);
            taktilo_display(("cursor at " + std::to_string(key.code)).c_str());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    user.join();
    return codes;
}

}  // namespace testsupport
