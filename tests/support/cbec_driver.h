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
